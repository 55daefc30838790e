/*
 * Tests SearchService against loopback servers. Search turns SearchRequests into a SearchRun whose
 * tasks fetch a site's result page across the mirrors listed in its root, and Resolve fetches a
 * detail page for each row. The fixture builds each service over a memory cookie store and a
 * request engine, with either short or very long time-outs. Collected gathers what handlers
 * deliver from pool threads. The tests check cancellation (connections closed, nothing delivered),
 * bounds on threads, descriptors, rows, page bytes and mirrors asked, mirror order and its
 * persistence across a restart, site health and disabling, and that destroying the service cancels
 * its runs.
 */
#include "search/search_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "tests/support/holding_server.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/page_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::search {
namespace {

using namespace std::chrono_literals;
using Status = http::RequestOutcome::Status;
using tools::SampleSite;

// What a run handed out, safe to read once it has finished.
struct Collected {
  // Guards outcomes and resolved, which handlers fill from pool threads.
  std::mutex mutex;
  std::vector<SearchOutcome> outcomes;
  // Keyed by row index, so a row delivered twice shows as a second entry under the same key.
  std::map<std::size_t, std::vector<Resolution>> resolved;
  std::atomic<int> done_calls{0};
  std::atomic<bool> done_cancelled{false};

  SearchRun::OutcomeHandler OnOutcome() {
    return [this](SearchOutcome outcome) {
      std::lock_guard lock(mutex);
      outcomes.push_back(std::move(outcome));
    };
  }
  SearchService::ResolvedHandler OnResolved() {
    return [this](std::size_t index, Resolution resolution) {
      std::lock_guard lock(mutex);
      resolved[index].push_back(std::move(resolution));
    };
  }
  // done_cancelled is stored before done_calls is bumped, so a reader that sees the count sees the
  // flag as well.
  SearchRun::DoneHandler OnDone() {
    return [this](bool cancelled) {
      done_cancelled = cancelled;
      ++done_calls;
    };
  }
};

// The number of descriptors the process holds open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  // Any descriptor the iteration itself opens is counted the same way in every call, so
  // comparisons between calls are unaffected.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A loopback port that refuses every connection for as long as it lives: a
// socket bound to it that does not listen, so no one else takes the port.
// Listen() later turns it into a silent server whose backlog shows whether
// anyone connected.
class ClosedPort {
 public:
  ClosedPort() {
    // The socket is kept for this object's lifetime and closed in the destructor, which releases
    // the port.
    const testing::LoopbackSocket bound = testing::BindLoopback(-1);
    fd_ = bound.fd;
    port_ = bound.port;
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Non-blocking, so Connected() returns at once instead of waiting on an empty backlog of up to
  // 16.
  void Listen() {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::listen(fd_, 16);
  }
  // Whether a connection waits in the backlog (after Listen()).
  bool Connected() const {
    // On a non-blocking socket with no pending connection, accept4 fails at once and this returns
    // false.
    const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A temporary folder, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp fills in the trailing XXXXXX in place; on failure the path is cleared, which callers
    // check with path().empty().
    path_ = (std::filesystem::temp_directory_path() / "vellox-service-XXXXXX").string();
    if (::mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "star" is also the keyword the sample result pages in these tests are built with.
SearchRequest SiteRequest(Source source, std::string keyword = "star") {
  SearchRequest request;
  request.source = source;
  request.keyword = std::move(keyword);
  return request;
}

class SearchServiceTest : public ::testing::Test {
 protected:
  // Short time-outs, so that no test waits on the default 15 s.
  static SearchService::Options Quick() {
    SearchService::Options options;
    // 5 s per site and 2 s per phase, both well under the 10 s guard of SearchAndWait.
    options.limits.site_deadline = 5000ms;
    options.limits.phase_timeout_ms = 2000;
    return options;
  }
  // Time-outs far longer than any guard of these tests: a run that ends
  // within the guard was ended by a cancel, not by its time-outs.
  static SearchService::Options Patient() {
    SearchService::Options options;
    options.limits.site_deadline = 60000ms;
    options.limits.phase_timeout_ms = 30000;
    return options;
  }

  std::unique_ptr<SearchService> Service(SiteRoots roots,
                                         SearchService::Options options = Quick()) {
    // The first argument is passed as nullptr; roots, cookie store, engine and options come from
    // the caller and the fixture.
    return std::make_unique<SearchService>(
        nullptr, std::move(roots), http::HttpContext{*cookies_, engine_}, std::move(options));
  }

  // Searches `requests` and waits for the run to finish (10 s guard).
  std::vector<SearchOutcome> SearchAndWait(SearchService& service,
                                           std::vector<SearchRequest> requests) {
    Collected collected;
    auto run = service.Search(std::move(requests), collected.OnOutcome(), collected.OnDone());
    // collected lives on this frame, so the run is cancelled before returning to keep late
    // handlers from writing into it.
    if (!run->WaitUntilFinished(10s)) {
      ADD_FAILURE() << "the search did not end";
      run->Cancel();  // no handler runs once it returns
    }
    // Checked whether or not the run ended in time: the done handler runs exactly once.
    EXPECT_EQ(collected.done_calls.load(), 1);
    std::lock_guard lock(collected.mutex);
    // Returns a copy taken under the lock.
    return collected.outcomes;
  }

  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
};

// A site that holds its request: a server that reads it and stays silent.
testing::ScriptedServer::Responder Stall() {
  // The server reads each request and never replies, holding the connection open.
  return [](const std::string&) { return testing::Script("", testing::Script::kStall); };
}

// Sites whose searches go through each request operation.
struct SiteCase {
  Source source;
  const char* id;
  // A pointer to the SiteRoots field to set, so one test body covers each site in the table.
  std::string SiteRoots::*root;
  SampleSite markup;
  const char* why;
};
// One resource site and one cloud-disk mode, covering the object request and the inet request.
const SiteCase kSiteCases[] = {
    {Source::kSite1, "site1", &SiteRoots::ResourceSiteRoot1, SampleSite::kSite1,
     "a resource site, fetched by the object request"},
    {Source::kProfessional, "pro", &SiteRoots::ProSearchRoot, SampleSite::kPro,
     "a cloud-disk mode, fetched by the inet request"},
};

TEST_F(SearchServiceTest, CancelClosesTheRunsConnectionAndHandsOutNothing) {
  for (const SiteCase& c : kSiteCases) {
    SCOPED_TRACE(c.why);
    testing::ScriptedServer silent(Stall());
    SiteRoots roots;
    // The root ends with a slash; the site path is appended to it.
    roots.*c.root = silent.origin() + "/";
    auto service = Service(roots, Patient());
    Collected collected;
    auto run = service->Search({SiteRequest(c.source)}, collected.OnOutcome(), collected.OnDone());
    // Waiting for the request ensures Cancel hits a request in flight, not one still queued.
    ASSERT_TRUE(silent.WaitForRequests(1, 10s));

    run->Cancel();
    // on_done comes from Cancel() itself.
    EXPECT_EQ(collected.done_calls.load(), 1);
    EXPECT_TRUE(collected.done_cancelled.load());
    // The server must see its peer close the connection, not merely stop hearing from it.
    EXPECT_TRUE(silent.WaitForPeerCloses(1, 10s)) << "the connection was left open";
    ASSERT_TRUE(run->WaitUntilFinished(10s));
    EXPECT_EQ(collected.done_calls.load(), 1);
    std::lock_guard lock(collected.mutex);
    EXPECT_TRUE(collected.outcomes.empty());
    // A cancelled search says nothing about the site's health.
    EXPECT_FALSE(service->health().Get(c.id).last.has_value());
  }
}

TEST_F(SearchServiceTest, SupersededSearchesKeepThreadsAndDescriptorsBounded) {
  // The only root is a server that holds every request, so each search waits until it is
  // cancelled.
  testing::HoldingServer silent;
  SiteRoots roots;
  roots.ResourceSiteRoot1 = silent.origin() + "/";
  SearchService::Options options = Patient();
  options.max_threads = 4;
  auto service = Service(roots, options);
  // One search first, so that what the engine keeps for good (its shared
  // state, a connection cache) is counted in the baseline.
  {
    // A warm-up search, so the engine's lasting state is counted in the baseline taken below.
    auto first = service->Search({SiteRequest(Source::kSite1)}, nullptr, nullptr);
    ASSERT_TRUE(silent.WaitForRequests(1, 10s));
    first->Cancel();
    ASSERT_TRUE(first->WaitUntilFinished(10s));
    ASSERT_TRUE(silent.WaitForCloses(1, 10s));
  }
  const std::size_t descriptors_before = OpenDescriptors();

  constexpr std::size_t kSearches = 200;
  std::vector<std::shared_ptr<SearchRun>> runs;
  std::atomic<int> done_calls{0};
  for (std::size_t i = 0; i < kSearches; ++i) {
    // Each keyword differs ("k0" to "k199"), so every search sends its own request.
    runs.push_back(service->Search({SiteRequest(Source::kSite1, "k" + std::to_string(i))}, nullptr,
                                   [&](bool) { ++done_calls; }));
    // Each search supersedes the one before, as a new Ctrl+Enter does,
    // once that one's request is on the wire.
    if (i > 0) runs[i - 1]->Cancel();
    // i + 2 requests in all: the warm-up plus searches 0 through i.
    ASSERT_TRUE(silent.WaitForRequests(i + 2, 10s)) << "search " << i << " sent nothing";
    EXPECT_LE(service->thread_count(), options.max_threads);
  }
  runs.back()->Cancel();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_TRUE(runs[i]->WaitUntilFinished(10s)) << "run " << i << " did not finish";
  }
  EXPECT_EQ(done_calls.load(), static_cast<int>(kSearches));
  // kSearches + 1 closes, the 200 searches plus the warm-up.
  EXPECT_TRUE(silent.WaitForCloses(kSearches + 1, 10s)) << "connections were left open";
  EXPECT_LE(service->thread_count(), options.max_threads);
  // The pool's threads and the engine's cached connections, at most.
  EXPECT_LE(OpenDescriptors(), descriptors_before + 4);
}

TEST_F(SearchServiceTest, APageOfTwelveThousandRowsKeepsTenThousand) {
  for (const SiteCase& c : kSiteCases) {
    SCOPED_TRACE(c.why);
    testing::PageServer server;
    // A page of 12000 rows starting at row 0.
    server.Serve(tools::ResultPage(c.markup, "star", 0, 12000, server.origin()));
    auto service = Service(server.Roots());
    const auto outcomes = SearchAndWait(*service, {SiteRequest(c.source)});
    ASSERT_EQ(outcomes.size(), 1u);
    const SearchOutcome& outcome = outcomes[0];
    EXPECT_EQ(outcome.request.status, Status::kOk);
    // 12000 rows: 10000 are kept and cut counts the 2000 dropped, which makes truncated() true.
    EXPECT_EQ(outcome.rows.size(), 10000u);
    EXPECT_EQ(outcome.cut, 2000u);
    EXPECT_TRUE(outcome.truncated());
  }
}

TEST_F(SearchServiceTest, APageOverTheCapIsRefusedAndReadNoFurther) {
  for (const SiteCase& c : kSiteCases) {
    SCOPED_TRACE(c.why);
    testing::PageServer server;
    const std::string page = tools::ResultPage(c.markup, "star", 0, 2000, server.origin());
    server.Serve(page);
    struct Cap {
      std::size_t max_page_bytes;
      bool refused;
      const char* why;
    };
    // Caps around the page's own size: refused as soon as the body exceeds the cap, accepted when
    // it is exactly the cap.
    const Cap caps[] = {
        {64 * 1024, true, "a page many times the cap"},
        {page.size() - 1, true, "one byte over"},
        {page.size(), false, "a page of exactly the cap"},
    };
    for (const Cap& cap : caps) {
      SCOPED_TRACE(cap.why);
      SearchService::Options options = Quick();
      options.limits.max_page_bytes = cap.max_page_bytes;
      auto service = Service(server.Roots(), options);
      const auto outcomes = SearchAndWait(*service, {SiteRequest(c.source)});
      ASSERT_EQ(outcomes.size(), 1u);
      const SearchOutcome& outcome = outcomes[0];
      if (cap.refused) {
        EXPECT_EQ(outcome.request.status, Status::kRefused);
        EXPECT_EQ(outcome.request.reason, http::RequestOutcome::Reason::kBodyTooLarge);
        // Bytes read never exceed the cap, so reading stopped at the cap rather than after the
        // whole body.
        EXPECT_LE(outcome.request.bytes, cap.max_page_bytes);
        EXPECT_TRUE(outcome.rows.empty());
      } else {
        EXPECT_EQ(outcome.request.status, Status::kOk);
        EXPECT_EQ(outcome.rows.size(), 2000u);
      }
      // cut is zero in every case: 2000 rows are under the row limit, and a refused page yields
      // none.
      EXPECT_EQ(outcome.cut, 0u);
    }
  }
}

TEST_F(SearchServiceTest, TheDeadlineEndsASearchAcrossSilentMirrors) {
  for (const SiteCase& c : kSiteCases) {
    SCOPED_TRACE(c.why);
    // Four silent servers whose URLs are joined with spaces into one root.
    testing::SilentServer silent[4];
    std::string mirrors;
    for (const auto& server : silent) mirrors += (mirrors.empty() ? "" : " ") + server.url("/");
    SiteRoots roots;
    roots.*c.root = mirrors;
    SearchService::Options options;
    // Four mirrors at 300 ms per phase would take 1200 ms, twice the 600 ms site deadline.
    options.limits.site_deadline = 600ms;
    options.limits.phase_timeout_ms = 300;
    auto service = Service(roots, options);
    // The 10 s guard only catches a search that never ends.
    const auto outcomes = SearchAndWait(*service, {SiteRequest(c.source)});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].request.status, Status::kTimeout);
    // The outcome names one of the mirrors that were tried.
    EXPECT_NE(mirrors.find(outcomes[0].root), std::string::npos);
    // A timed-out search counts as one failure for the site, not one per mirror.
    EXPECT_EQ(service->health().Get(c.id).consecutive_failures, 1);
  }
}

TEST_F(SearchServiceTest, NoMoreMirrorsAreAskedThanTheLimit) {
  struct Case {
    std::size_t max_mirrors;
    std::size_t mirrors;
    const char* why;
  };
  // Mirrors asked = min(limit, mirrors): 8, 3 and 2 for these cases.
  const Case cases[] = {
      {8, 100, "the default limit over a hundred mirrors"},
      {3, 100, "a smaller limit"},
      {8, 2, "fewer mirrors than the limit: each once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every mirror answers with a server error, so each hands over to the next.
    testing::TestServer server;
    // Every path answers 503, so each mirror hands over to the next.
    server.Route("*", testing::Respond(503, {}, "busy"));
    std::string root;
    for (std::size_t i = 0; i < c.mirrors; ++i) {
      root += (root.empty() ? "" : " ") + server.url("/m" + std::to_string(i) + "/");
    }
    SiteRoots roots;
    roots.ResourceSiteRoot1 = root;
    SearchService::Options options = Quick();
    options.limits.max_mirrors = c.max_mirrors;
    auto service = Service(roots, options);
    const auto outcomes = SearchAndWait(*service, {SiteRequest(Source::kSite1)});
    ASSERT_EQ(outcomes.size(), 1u);
    const std::size_t asked = std::min(c.max_mirrors, c.mirrors);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), asked);
    for (std::size_t i = 0; i < asked; ++i) {
      // rfind(prefix, 0) == 0 means the target starts with "/mN/", so mirrors are asked in the
      // root's order.
      EXPECT_EQ(requests[i].target.rfind("/m" + std::to_string(i) + "/", 0), 0u)
          << requests[i].target;
    }
    EXPECT_EQ(outcomes[0].request.http_status, 503);
    // The outcome reports the last mirror asked and its 503.
    EXPECT_EQ(outcomes[0].root, server.url("/m" + std::to_string(asked - 1) + "/"));
  }
}

TEST_F(SearchServiceTest, ThePreferredMirrorIsAskedFirstWhereverTheRootListsIt) {
  struct Case {
    int preferred;  // the mirror's index; -1: one the root does not list
    std::vector<int> asked;
    const char* why;
  };
  // The preferred mirror counts toward the limit of 4: index 9 lies past it but is asked first,
  // followed by the first three in the root.
  const Case cases[] = {
      {2, {2, 0, 1, 3}, "within the limit"},
      {9, {9, 0, 1, 2}, "listed beyond the limit"},
      {-1, {0, 1, 2, 3}, "unknown: the root's order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TestServer server;
    server.Route("*", testing::Respond(503, {}, "busy"));
    std::string root;
    for (int i = 0; i < 10; ++i) {
      root += (root.empty() ? "" : " ") + server.url("/m" + std::to_string(i) + "/");
    }
    SiteRoots roots;
    roots.ResourceSiteRoot1 = root;
    SearchService::Options options = Quick();
    options.limits.max_mirrors = 4;
    auto service = Service(roots, options);
    SearchRequest request = SiteRequest(Source::kSite1);
    request.preferred_root = c.preferred < 0 ? server.url("/elsewhere/")
                                             : server.url("/m" + std::to_string(c.preferred) + "/");
    ASSERT_EQ(SearchAndWait(*service, {request}).size(), 1u);
    std::vector<int> asked;
    for (const auto& recorded : server.requests())
      asked.push_back(std::stoi(recorded.target.substr(2)));
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(SearchServiceTest, TheMirrorThatAnsweredIsAskedFirstAfterARestart) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string health_path = folder.path() + "/sites.json";
  ClosedPort dead;
  testing::PageServer live;
  live.Serve(tools::ResultPage(SampleSite::kSite1, "star", 0, 5, live.origin()));
  SiteRoots roots;
  const std::string second = live.origin() + "/site1/";
  // The refusing port comes first and the live page server second.
  roots.ResourceSiteRoot1 = dead.url("/") + " " + second;
  SearchService::Options options = Quick();
  options.health_path = health_path;

  {
    // This service is destroyed at the end of the block; the next one, built with the same
    // health_path, starts from what this one recorded.
    auto service = Service(roots, options);
    const auto outcomes = SearchAndWait(*service, {SiteRequest(Source::kSite1)});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].request.status, Status::kOk);
    EXPECT_EQ(outcomes[0].root, second);
    EXPECT_EQ(outcomes[0].rows.size(), 5u);
    EXPECT_EQ(service->health().Get("site1").answered_root, second);
  }

  // The first mirror now takes connections and never answers: asked first,
  // it would hold the search until its time-out.
  dead.Listen();
  // A new service over the same health file.
  auto service = Service(roots, options);
  const auto outcomes = SearchAndWait(*service, {SiteRequest(Source::kSite1)});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].request.status, Status::kOk);
  EXPECT_EQ(outcomes[0].root, second);
  // No connection waits in the dead port's backlog, so the second search went straight to the
  // recorded mirror.
  EXPECT_FALSE(dead.Connected()) << "the mirror that failed was asked first";
  // One request per search, both answered by the live server.
  EXPECT_EQ(live.targets().size(), 2u);
}

TEST_F(SearchServiceTest, AllSitesLeavesOutDisabledAndBackedOffSites) {
  testing::PageServer server;
  server.Serve(tools::ResultPage(SampleSite::kSite1, "star", 0, 3, server.origin()));
  ClosedPort dead;
  // Every site points at the page server except site2, which points at the refusing port.
  SiteRoots roots = server.Roots();
  roots.ResourceSiteRoot2 = dead.url("/");
  auto service = Service(roots);

  const std::vector<std::string> resource = {"site1", "site2", "site3", "site4", "site5", "site6"};
  EXPECT_EQ(service->AllSites(SiteKind::kResource), resource);
  EXPECT_EQ(service->AllSites(SiteKind::kCloud), (std::vector<std::string>{"pro", "web"}));

  // Through the service: site1 answers, site2 is unreachable.
  for (int i = 0; i < SiteHealthBook::kFailuresToBackOff; ++i) {
    SCOPED_TRACE(i);
    const auto outcomes =
        SearchAndWait(*service, {SiteRequest(Source::kSite1), SiteRequest(Source::kSite2)});
    ASSERT_EQ(outcomes.size(), 2u);
    const SiteHealth site1 = service->health().Get("site1");
    ASSERT_TRUE(site1.last.has_value());
    EXPECT_EQ(site1.last->status, "ok");
    EXPECT_EQ(site1.answered_root, roots.ResourceSiteRoot1);
    const SiteHealth site2 = service->health().Get("site2");
    ASSERT_TRUE(site2.last.has_value());
    EXPECT_EQ(site2.last->status, "unreachable");
    EXPECT_EQ(site2.consecutive_failures, i + 1);
  }
  EXPECT_TRUE(service->health().BackedOff("site2", SiteHealthBook::Now()));

  // One site of each kind: site4 leaves the resource list and pro leaves the cloud list.
  service->SetDisabled({"site4", "pro"});
  EXPECT_FALSE(service->Enabled("site4"));
  EXPECT_EQ(service->AllSites(SiteKind::kResource),
            (std::vector<std::string>{"site1", "site3", "site5", "site6"}));
  // Without skipping back-off, site2 returns, but disabled site4 stays out.
  EXPECT_EQ(service->AllSites(SiteKind::kResource, /*skip_backed_off=*/false),
            (std::vector<std::string>{"site1", "site2", "site3", "site5", "site6"}));
  EXPECT_EQ(service->AllSites(SiteKind::kCloud), (std::vector<std::string>{"web"}));

  // Lifting the back-off by hand brings the site back.
  service->health().Clear("site2");
  EXPECT_EQ(service->AllSites(SiteKind::kResource),
            (std::vector<std::string>{"site1", "site2", "site3", "site5", "site6"}));
}

TEST_F(SearchServiceTest, ResolveDeliversEachRowOnceAFailingOneIncluded) {
  tools::SampleSitesServer sites;
  // Port 0 lets the system pick a free port; Roots then points every site at this server.
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  const SiteRoots roots = sites.Roots(SiteRoots());
  auto service = Service(roots);
  const auto outcomes = SearchAndWait(*service, {SiteRequest(Source::kSite1)});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_GE(outcomes[0].rows.size(), 3u);

  std::vector<SearchService::RowToResolve> rows;
  // Takes the first three rows of the search's results.
  for (int i = 0; i < 3; ++i) rows.push_back({"site1", outcomes[0].rows[static_cast<size_t>(i)]});
  // A detail page that is not there.
  ResultRow missing = outcomes[0].rows[0];
  missing.link = "http://127.0.0.1:" + std::to_string(sites.port()) + "/site1/detail/none";
  // The missing page sits at index 1, so rows 0, 2 and 3 are real and resolve to a magnet link.
  rows.insert(rows.begin() + 1, {"site1", missing});

  Collected collected;
  auto run = service->Resolve(rows, collected.OnResolved(), collected.OnDone());
  ASSERT_TRUE(run->WaitUntilFinished(10s));
  EXPECT_EQ(collected.done_calls.load(), 1);
  EXPECT_FALSE(collected.done_cancelled.load());
  std::lock_guard lock(collected.mutex);
  // One key per row: each row, the failing one included, is delivered.
  ASSERT_EQ(collected.resolved.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(collected.resolved[i].size(), 1u) << "delivered more than once";
    const Resolution& resolution = collected.resolved[i][0];
    if (i == 1) {
      // A detail page that fails resolves to kShow rather than to copied text.
      EXPECT_EQ(resolution.action, Resolution::Action::kShow);
    } else {
      EXPECT_EQ(resolution.action, Resolution::Action::kCopy);
      EXPECT_EQ(resolution.text.rfind("magnet:?", 0), 0u) << resolution.text;
    }
  }
}

TEST_F(SearchServiceTest, ADetailPageIsReadUpToThePageCap) {
  testing::TestServer server;
  // The link near the top of a page far over the cap, as a huge page would hold it.
  std::string page =
      R"(<a id="magnetDownload" href="magnet:?xt=urn:btih:CAP" class="btn btn-primary">)";
  // 1 << 20 = 1048576 bytes of filler, sixteen times the 64 KiB cap set below.
  page += std::string(std::size_t{1} << 20, 'x');
  server.Route("/detail.html",
               testing::Respond(200, {"Content-Type: text/html; charset=utf-8"}, page));
  SearchService::Options options = Quick();
  options.limits.max_page_bytes = 64 * 1024;
  auto service = Service(SiteRoots(), options);
  ResultRow row;
  row.link = server.url("/detail.html");
  Collected collected;
  auto run = service->Resolve({{"site1", row}}, collected.OnResolved(), collected.OnDone());
  ASSERT_TRUE(run->WaitUntilFinished(10s));
  std::lock_guard lock(collected.mutex);
  ASSERT_EQ(collected.resolved[0].size(), 1u);
  const Resolution& resolution = collected.resolved[0][0];
  EXPECT_EQ(resolution.action, Resolution::Action::kCopy);
  EXPECT_EQ(resolution.text, "magnet:?xt=urn:btih:CAP");
  ASSERT_TRUE(resolution.fetch.has_value());
  // body_cut marks a body read only up to the cap, yet the link near its top is still found.
  EXPECT_TRUE(resolution.fetch->body_cut);
  EXPECT_LE(resolution.fetch->bytes, options.limits.max_page_bytes);
}

TEST_F(SearchServiceTest, ACancelledResolutionDeliversNothing) {
  testing::ScriptedServer silent(Stall());
  auto service = Service(SiteRoots(), Patient());
  std::vector<SearchService::RowToResolve> rows;
  for (int i = 0; i < 3; ++i) {
    ResultRow row;
    row.title = "t" + std::to_string(i);
    // Three distinct detail paths on the stalling server, so three requests are held at once.
    row.link = silent.origin() + "/site1/detail/" + std::to_string(i) + ".html";
    rows.push_back({"site1", row});
  }
  Collected collected;
  auto run = service->Resolve(rows, collected.OnResolved(), collected.OnDone());
  // All three requests are in flight before the cancel.
  ASSERT_TRUE(silent.WaitForRequests(rows.size(), 10s));
  run->Cancel();
  ASSERT_TRUE(run->WaitUntilFinished(10s));
  EXPECT_TRUE(silent.WaitForPeerCloses(static_cast<int>(rows.size()), 10s));
  EXPECT_EQ(collected.done_calls.load(), 1);
  EXPECT_TRUE(collected.done_cancelled.load());
  std::lock_guard lock(collected.mutex);
  EXPECT_TRUE(collected.resolved.empty());
}

TEST_F(SearchServiceTest, DestroyingTheServiceCancelsWhatStillRuns) {
  struct Case {
    bool keep_handles;
    const char* why;
  };
  const Case cases[] = {
      {true, "the caller still holds its runs"},
      {false, "the caller let go of its runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::ScriptedServer silent(Stall());
    SiteRoots roots;
    roots.ResourceSiteRoot1 = silent.origin() + "/a/";
    roots.ResourceSiteRoot2 = silent.origin() + "/b/";
    auto service = Service(roots, Patient());
    Collected searches, resolutions;
    std::vector<std::shared_ptr<SearchRun>> runs;
    runs.push_back(service->Search({SiteRequest(Source::kSite1), SiteRequest(Source::kSite2)},
                                   searches.OnOutcome(), searches.OnDone()));
    ResultRow row;
    row.link = silent.origin() + "/detail.html";
    runs.push_back(
        service->Resolve({{"site1", row}}, resolutions.OnResolved(), resolutions.OnDone()));
    ASSERT_TRUE(silent.WaitForRequests(3, 10s));
    // Without handles, the service itself must reach and cancel runs the caller no longer holds.
    if (!c.keep_handles) runs.clear();

    // The guard is far below the runs' own time-outs.
    auto destroyed = std::async(std::launch::async, [&] { service.reset(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready)
        << "the destructor waited on the network";
    EXPECT_EQ(searches.done_calls.load(), 1);
    EXPECT_TRUE(searches.done_cancelled.load());
    EXPECT_EQ(resolutions.done_calls.load(), 1);
    EXPECT_TRUE(searches.outcomes.empty());
    EXPECT_TRUE(resolutions.resolved.empty());
    // In the second case runs is empty and this loop checks nothing.
    for (const auto& run : runs) EXPECT_TRUE(run->finished());
    // Three connections closed: two site searches and one detail request.
    EXPECT_TRUE(silent.WaitForPeerCloses(3, 10s));
  }
}

}  // namespace
}  // namespace vellox::search
