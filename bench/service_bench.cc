// The search service's bounds, measured. Cancel latency: a run held by a
// silent loopback site, from Cancel() to on_done, to the site seeing its
// connection closed and to the run's thread letting go. Superseded searches:
// 200 searches each cancelling the one before, the threads and descriptors
// they leave. Peak memory: a six-site search through the service with its
// default limits, each site answering a 60 MB page, in a child process of
// its own so that nothing else this program did counts (target under
// 300 MB). Start-up: loading every definition into a catalog (target under
// 5 ms).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_service.h"
#include "tests/support/holding_server.h"
#include "tests/support/loopback_socket.h"
#include "tools/sample_sites.h"

// The process environment, handed to posix_spawn so the memory child runs with the same variables
// as this program.
extern char** environ;

namespace vellox::search {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// main looks for this flag in argv[1] before the benchmark library sees the arguments, and
// RunMemoryChild puts it right after the program name.
constexpr char kMemoryChild[] = "--memory-child";
// 60 shifted left by 20 is 62,914,560 bytes, the size each site's page in the peak-memory
// benchmark is built to approach.
constexpr std::size_t kBigPageBytes = std::size_t{60} << 20;

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The line `name` of /proc/self/status as a number (kB for the Vm lines).
long StatusNumber(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Matches the name and colon only at the start of a line, so a longer name that contains it is
    // not taken; std::stol skips the whitespace after the colon and stops before a " kB" unit.
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  // -1 when no line carries that name.
  return -1;
}

// Counts the entries of /proc/self/fd; the iterator's own directory descriptor is open during
// every count alike, so it cancels out of the differences taken below.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Every search here uses "star" unless a caller passes its own keyword, as the superseded searches
// do to make each request distinct.
SearchRequest SiteRequest(int site, std::string keyword = "star") {
  SearchRequest request;
  request.source = ResourceSiteSource(site);
  request.keyword = std::move(keyword);
  return request;
}

// A service over the built-in sites with every resource site at `origin`.
struct Service {
  // Only roots of kind kSearchRoot are pointed at `origin` with a trailing slash, through the
  // pointer-to-member each RootName carries; the other roots keep SiteRoots' defaults.
  explicit Service(const std::string& origin, SearchService::Options options) {
    SiteRoots roots;
    for (const RootName& root : kRootNames) {
      if (root.kind == RootKind::kSearchRoot) roots.*root.field = origin + "/";
    }
    // The service gets references to cookies and engine. Those members are declared before
    // `service`, so they already exist when the body runs, and they are destroyed after it.
    service = std::make_unique<SearchService>(nullptr, roots, http::HttpContext{*cookies, engine},
                                              std::move(options));
  }
  std::unique_ptr<http::CookieStore> cookies = http::NewMemoryCookieStore();
  platform::RequestEngine engine;
  std::unique_ptr<SearchService> service;
};

// Time-outs far longer than any run here: only a cancel ends one.
SearchService::Options Patient() {
  SearchService::Options options;
  // A 60 s site deadline and a 30 s phase timeout lie well beyond the 10 s waits below, so neither
  // can end a run before the cancel does.
  options.limits.site_deadline = 60s;
  options.limits.phase_timeout_ms = 30000;
  return options;
}

void BM_CancelLatency(benchmark::State& state) {
  // One silent server and one service serve all 200 iterations, so `sent` counts requests
  // cumulatively: the nth iteration waits until the server has seen n.
  testing::HoldingServer silent;
  Service s(silent.origin(), Patient());
  std::size_t sent = 0;
  double to_done = 0, to_close = 0, to_finished = 0;
  for (auto _ : state) {
    // The done callback may run on another thread, hence the atomic; it stores steady_clock ticks
    // since the clock's epoch.
    std::atomic<Clock::rep> done_at{0};
    auto run = s.service->Search({SiteRequest(1)}, nullptr,
                                 [&](bool) { done_at = Clock::now().time_since_epoch().count(); });
    if (!silent.WaitForRequests(++sent, 10s)) {
      state.SkipWithError("the request never came");
      break;
    }
    // This timestamp is taken only after the request has arrived, so the spans below hold the
    // cancel alone, not the connect.
    const auto cancelled = Clock::now();
    run->Cancel();
    if (!silent.WaitForCloses(sent, 10s)) {
      state.SkipWithError("the connection was not closed");
      break;
    }
    const auto closed = Clock::now();
    run->WaitUntilFinished(10s);
    const auto finished = Clock::now();
    // Rebuilds the done instant from the stored ticks. For example, done at 1,000,120 µs and
    // cancelled at 1,000,000 µs adds 120 µs to to_done.
    to_done += Microseconds(Clock::duration(done_at.load()) - cancelled.time_since_epoch());
    to_close += Microseconds(closed - cancelled);
    to_finished += Microseconds(finished - cancelled);
    // With UseManualTime this span, Cancel() to a closed connection, is the reported time; the
    // other two spans only feed the averaged counters.
    state.SetIterationTime(std::chrono::duration<double>(closed - cancelled).count());
  }
  // The sums are divided by the iteration count, which is 200 unless an error broke the loop
  // early.
  const double n = static_cast<double>(state.iterations());
  state.counters["to_done_us"] = to_done / n;
  state.counters["to_close_us"] = to_close / n;
  state.counters["to_finished_us"] = to_finished / n;
}
BENCHMARK(BM_CancelLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// 200 searches, each cancelling the one before once its request is on the
// wire, as a user typing new keywords does.
void BM_SupersededSearches(benchmark::State& state) {
  constexpr std::size_t kSearches = 200;
  // It runs once. A fresh server and service are built inside the loop and the baselines are taken
  // after them, so the service's own threads and descriptors drop out of the differences.
  for (auto _ : state) {
    testing::HoldingServer silent;
    Service s(silent.origin(), Patient());
    const std::size_t descriptors_before = OpenDescriptors();
    const long threads_before = StatusNumber("Threads");
    // Each run's shared_ptr is kept so that every one can still be waited on after the last is
    // cancelled.
    std::vector<std::shared_ptr<SearchRun>> runs;
    for (std::size_t i = 0; i < kSearches; ++i) {
      runs.push_back(
          s.service->Search({SiteRequest(1, "k" + std::to_string(i))}, nullptr, nullptr));
      // The previous run is cancelled only after the next one is started. The loop then waits for
      // i + 1 requests in all, so each search's request is on the wire before the following search
      // begins.
      if (i > 0) runs[i - 1]->Cancel();
      if (!silent.WaitForRequests(i + 1, 10s)) {
        state.SkipWithError("a request never came");
        return;
      }
    }
    // Taken while the 200th run still holds its connection, before it is cancelled.
    const std::size_t descriptors_held = OpenDescriptors();
    runs.back()->Cancel();
    const auto cancelled = Clock::now();
    std::size_t unfinished = 0;
    // Each wait lasts up to 10 s; a run still going after that adds one to `unfinished`.
    for (const auto& run : runs) unfinished += run->WaitUntilFinished(10s) ? 0 : 1;
    state.counters["last_finished_us"] = Microseconds(Clock::now() - cancelled);
    // Gives the server up to 10 s to see all 200 connections closed before threads and descriptors
    // are counted; the result of the wait is not used.
    silent.WaitForCloses(kSearches, 10s);
    state.counters["pool_threads"] = static_cast<double>(s.service->thread_count());
    state.counters["max_threads"] = static_cast<double>(SearchService::kDefaultThreads);
    state.counters["process_threads_added"] =
        static_cast<double>(StatusNumber("Threads") - threads_before);
    state.counters["fds_while_last_ran"] =
        static_cast<double>(descriptors_held) - static_cast<double>(descriptors_before);
    state.counters["fds_after"] =
        static_cast<double>(OpenDescriptors()) - static_cast<double>(descriptors_before);
    state.counters["unfinished"] = static_cast<double>(unfinished);
  }
}
BENCHMARK(BM_SupersededSearches)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A loopback server that answers every request with one page, sent from a
// string it shares, until the page ends or the client stops reading.
class PageStreamer {
 public:
  // The page is moved in once and is only read afterwards, concurrently, by every Serve thread.
  explicit PageStreamer(std::string page) : page_(std::move(page)) {
    const testing::LoopbackSocket bound = testing::BindLoopback(16);
    listen_fd_ = bound.fd;
    port_ = bound.port;
    // The acceptor starts last, after listen_fd_ and port_ are set, because Accept reads
    // listen_fd_.
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~PageStreamer() {
    // stopping_ is set first so the accept loop exits once shutdown makes accept4 fail. After the
    // acceptor is joined no client is added, and each client socket is shut down to unblock its
    // Serve thread. The descriptors are closed only after those threads are joined, so no number
    // is reused while a thread still holds it.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    for (int fd : clients_) ::close(fd);
    ::close(listen_fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept loops back to test stopping_; that is how the shutdown in the destructor
      // ends this thread.
      if (fd < 0) continue;
      // The destructor reads clients_ and threads_ under the same mutex.
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) const {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the request head and ignores any body. A client that
    // closes or errors first gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Content-Length covers the whole page with Connection: close. The SHUT_WR that follows sends
    // end of stream, so the client sees that the body is complete.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n";
    // The page goes out only if the head was sent in full.
    if (Send(fd, head.data(), head.size())) Send(fd, page_.data(), page_.size());
    ::shutdown(fd, SHUT_WR);
  }
  // Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a client that went
  // away into an error return instead of SIGPIPE, so Send returns false and the serving thread
  // ends.
  static bool Send(int fd, const char* data, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  const std::string page_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Site `site`'s result page of about `bytes`, its rows as the sample sites
// write them, in its markup.
std::string BigPage(tools::SampleSite site, std::size_t bytes, const std::string& origin) {
  // One row's share comes from a 1000-row page, which spreads the page's fixed head and tail over
  // the rows. For example, 600,000 bytes for 1000 rows gives 600 per row, and 62,914,560 / 600
  // asks for 104,857 rows.
  const std::size_t per_row = tools::ResultPage(site, "star", 0, 1000, origin).size() / 1000;
  return tools::ResultPage(site, "star", 0, static_cast<int>(bytes / per_row), origin);
}

// The child's part: one search of sites 1..6 at `origins` through a service
// with the default limits; prints its figures as "name=value" lines.
int MemoryChild(int argc, char** argv) {
  // main passes argv past the program name and the flag, so six origins arrive as argc 6: eight
  // arguments minus two. Any other count exits with 2.
  if (argc != 6) return 2;
  SiteRoots roots;
  // The roots are listed in site order, so argv[0] sets site 1 and argv[5] sets site 6, each with
  // a trailing slash.
  std::string* fields[] = {&roots.ResourceSiteRoot1, &roots.ResourceSiteRoot2,
                           &roots.ResourceSiteRoot3, &roots.ResourceSiteRoot4,
                           &roots.ResourceSiteRoot5, &roots.ResourceSiteRoot6};
  for (int i = 0; i < 6; ++i) *fields[i] = std::string(argv[i]) + "/";
  auto cookies = http::NewMemoryCookieStore();
  platform::RequestEngine engine;
  // Default Options, unlike Patient, so that the limits measured are the service's own.
  SearchService service(nullptr, roots, http::HttpContext{*cookies, engine},
                        SearchService::Options());
  // The peak before the search is kept so that the child's start-up peak can be told apart from
  // what the search adds.
  const long hwm_before = StatusNumber("VmHWM");
  std::mutex mutex;
  std::size_t rows = 0, cut = 0, pages_refused = 0, answered = 0;
  const auto started = Clock::now();
  std::vector<SearchRequest> requests;
  for (int site = 1; site <= 6; ++site) requests.push_back(SiteRequest(site));
  auto run = service.Search(
      std::move(requests),
      [&](SearchOutcome outcome) {
        // The lock keeps the four totals consistent if outcomes are delivered from several threads
        // at once.
        std::lock_guard lock(mutex);
        rows += outcome.rows.size();
        cut += outcome.cut;
        // Counts outcomes whose request ended as kBodyTooLarge, that is, pages the service refused
        // for their size.
        pages_refused +=
            outcome.request.reason == http::RequestOutcome::Reason::kBodyTooLarge ? 1 : 0;
        answered += outcome.request.answered() ? 1 : 0;
      },
      nullptr);
  // Waits up to 120 s. The figures are printed either way, but exit status 1 makes the parent
  // discard them.
  const bool finished = run->WaitUntilFinished(120s);
  // One name=value pair per line, which RunMemoryChild splits at the first '='.
  std::printf(
      "finished=%d\nms=%.0f\nhwm_before_kB=%ld\nhwm_kB=%ld\nrss_kB=%ld\nrows=%zu\n"
      "cut=%zu\npages_refused=%zu\nanswered=%zu\n",
      finished ? 1 : 0, std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
      hwm_before, StatusNumber("VmHWM"), StatusNumber("VmRSS"), rows, cut, pages_refused, answered);
  return finished ? 0 : 1;
}

// Runs this program again as the memory child; its "name=value" lines.
std::map<std::string, double> RunMemoryChild(const std::vector<std::string>& origins) {
  int out[2];
  // Both ends are close-on-exec. The dup2 onto stdout in the child makes a copy without that flag,
  // so after exec the child holds the write end only as its stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {"service_bench", kMemoryChild};
  args.insert(args.end(), origins.begin(), origins.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes when the child's stdout is closed. Nothing is read if the
  // spawn failed.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // Reaps the child and gets its exit status.
  if (spawned == 0) ::waitpid(pid, &status, 0);
  std::map<std::string, double> figures;
  std::size_t at = 0;
  // Splits the text into lines; a last line without a newline is dropped, and lines without '='
  // are skipped.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      figures[line.substr(0, equals)] = std::stod(line.substr(equals + 1));
  }
  // Any failure empties the map. For example, a child that timed out exits with 1, the map comes
  // back empty and the benchmark skips with an error.
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) figures.clear();
  return figures;
}

void BM_SixSitePeakMemory(benchmark::State& state) {
  // The six page servers live in this process for the whole benchmark; only the child's search
  // shows in the child's figures.
  std::vector<std::unique_ptr<PageStreamer>> servers;
  std::vector<std::string> origins;
  double page_mb = 0;
  for (int site = 1; site <= 6; ++site) {
    // The page's links name the server; any origin of the right length will do.
    std::string page =
        BigPage(static_cast<tools::SampleSite>(site), kBigPageBytes, "http://127.0.0.1:65535");
    // Only the last page's size is kept, since each page is built toward the same 60 MB.
    page_mb = static_cast<double>(page.size()) / (1 << 20);
    servers.push_back(std::make_unique<PageStreamer>(std::move(page)));
    origins.push_back(servers.back()->origin());
  }
  std::map<std::string, double> figures;
  for (auto _ : state) {
    figures = RunMemoryChild(origins);
    if (figures.empty()) state.SkipWithError("the child failed");
  }
  // Every figure the child printed becomes a counter under its own name.
  for (const auto& [name, value] : figures) state.counters[name] = value;
  state.counters["page_MB"] = page_mb;
  // The child's peak in MB: an hwm_kB of 204,800 gives 200. The value is -1 when the child's
  // figures are missing.
  state.counters["peak_MB"] = figures.count("hwm_kB") ? figures["hwm_kB"] / 1024 : -1;
}
BENCHMARK(BM_SixSitePeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Start-up's loading: every built-in definition parsed, checked and compiled
// into a catalog, with an empty user folder.
void BM_LoadCatalog(benchmark::State& state) {
  // mkdtemp replaces the trailing XXXXXX in place in the string's buffer and creates a new empty
  // folder.
  std::string folder = (std::filesystem::temp_directory_path() / "vellox-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::size_t sites = 0;
  for (auto _ : state) {
    std::vector<std::string> errors;
    // With the folder empty only the built-in definitions load; any load error skips the benchmark
    // with the first message.
    const auto catalog = SiteCatalog::Load(folder, &errors);
    sites = catalog->sites().size();
    if (!errors.empty()) state.SkipWithError(errors.front().c_str());
  }
  state.counters["sites"] = static_cast<double>(sites);
  std::error_code ignored;
  // The error_code overload keeps a failed clean-up from throwing.
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellox::search

int main(int argc, char** argv) {
  // Checked before benchmark::Initialize, which would report the flag and the origins as
  // unrecognized. The child never starts the benchmark library.
  if (argc >= 2 && std::string(argv[1]) == vellox::search::kMemoryChild) {
    return vellox::search::MemoryChild(argc - 2, argv + 2);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
