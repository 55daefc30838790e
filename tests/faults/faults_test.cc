// Faulty servers and hostile pages against the real providers: the film tab
// (site 1, the request object) and the cloud tab (professional search, the inet
// request) fetch from a loopback server that misbehaves in one way per case.
// Each search must end within its time-out with no rows or with the rows the
// page really holds, memory must stay bounded, and the next search on the
// same tab must work.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/cloud_disk_search.h"
#include "search/outcome_text.h"
#include "search/resource_search.h"
#include "search/search_environment.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_server.h"
#include "tools/sample_sites.h"

namespace vellox::search {
namespace {

using testing::Script;
using testing::ScriptedServer;

std::string Response(const std::string& head_lines, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + head_lines +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The page the site behind `target` writes for two results, as the sample sites do.
std::string SamplePage(const std::string& target, const std::string& origin) {
  const auto site =
      target.rfind("/pro/", 0) == 0 ? tools::SampleSite::kPro : tools::SampleSite::kSite1;
  return tools::ResultPage(site, "film", 0, 2, origin);
}

std::string RandomBytesWithZeros() {
  std::mt19937 random(7);
  std::string bytes(256 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0 : random());
  return bytes;
}

// A page that opens each site's patterns but never closes one, on one line.
std::string OneLinePage() {
  std::string page = "<html><body>";
  const std::string unit =
      "<a href=\"magnet:?xt=urn:btih:0\"  title=\"x\"  target=\"_blank\" <dl><dt><a title=\"";
  while (page.size() < (8u << 20)) page += unit;
  return page;
}

// Set-Cookie lines whose values chain: empty cookies Q27= .. Q01=, then
// Z= Q01=, then links that repeat the next item (Q01= Q02= Q02=, ...). 55
// lines, 1.3 KB in all. A merge that replaced every copy of an item's text
// doubled the cookie text at each link: 384 MB at 22 links, then bad_alloc.
std::string ChainedSetCookies() {
  auto item = [](int i) { return std::string(i < 10 ? "Q0" : "Q") + std::to_string(i) + "="; };
  std::string head;
  for (int i = 27; i >= 1; --i) head += "Set-Cookie: " + item(i) + "; path=/\r\n";
  head += "Set-Cookie: Z= " + item(1) + "; path=/\r\n";
  for (int i = 1; i <= 27; ++i) {
    head += "Set-Cookie: " + item(i) + " " + item(i + 1) + " " + item(i + 1) + "; path=/\r\n";
  }
  return head;
}

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

enum Where { kServer, kUnresolvable, kClosedPort };

struct Case {
  const char* name;
  Where where;
  ScriptedServer::Responder responder;  // kServer
  int rows;                             // rows each tab holds afterwards
  const char* why;
  // What both tabs' status lines say after their caption; a "*" at the end
  // stands for the rest (the time a search took).
  const char* status;
  const char* status_class;  // as --json writes it
};

// clang-format off
std::vector<Case> Cases() {
  return {
      {"AcceptsNeverAnswers", kServer,
       [](const std::string&) { return Script{"", Script::kStall}; }, 0,
       "the request's time-out ends the wait", "超时", "timeout"},
      {"HeadersThenStalledBody", kServer,
       [](const std::string&) {
         return Script{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<html><body><a href=\"",
                       Script::kStall};
       },
       0, "a body that stops coming: no rows from the part that came", "超时", "timeout"},
      {"ResetMidBody", kServer,
       [](const std::string& target) {
         const std::string page = Response("", std::string(50000, ' ') + SamplePage(target, ""));
         return Script{page.substr(0, page.size() / 2), Script::kReset};
       },
       0, "a reset half way: nothing of a broken body is read as a page", "连接中断", "unreachable"},
      {"RedirectLoop", kServer,
       [](const std::string& target) {
         return Script{"HTTP/1.1 302 Found\r\nLocation: " + target +
                           "\r\nContent-Length: 0\r\n\r\n",
                       Script::kClose};
       },
       0, "a redirect to itself: given up after the redirect limit", "已拒绝（重定向次数过多）", "refused"},
      {"FortyKilobyteHeaders", kServer,
       [](const std::string& target) {
         std::string head;
         for (int i = 0; head.size() < 40 * 1024; ++i) {
           head += "X-Padding-" + std::to_string(i) + ": " + std::string(200, 'p') + "\r\n";
         }
         return Script{Response(head, SamplePage(target, "")), Script::kClose};
       },
       2, "a large header block is read whole, and the page after it still counts", "2 条结果，*", "ok"},
      {"TricklingBody", kServer,
       [](const std::string&) {
         // A byte and a half a second: every read is short of the idle bound.
         return Script{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", Script::kTrickle,
                       "a"};
       },
       0, "a body that trickles in ends at the request's deadline", "超时", "timeout"},
      {"HundredMegabyteBody", kServer,
       [](const std::string&) {
         // The head announces 100 MB; the body then keeps coming, 1 MiB at a time.
         return Script{"HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n", Script::kEndless,
                       std::string(1 << 20, 'a')};
       },
       0, "a body past the 64 MiB cap is refused, not held", "已拒绝（页面过大）", "refused"},
      {"RandomBytesWithZeros", kServer,
       [](const std::string&) { return Script{Response("", RandomBytesWithZeros())}; }, 0,
       "binary garbage with zero bytes", "没有找到结果", "ok"},
      {"InvalidUtf8", kServer,
       [](const std::string& target) {
         std::string page = SamplePage(target, "");
         for (size_t at = 0; (at = page.find("film", at)) != std::string::npos; at += 4) {
           page.replace(at, 4, "\xC3\x28\xFF\xE4\xB8");  // a bad pair, a stray byte, a cut sequence
         }
         return Script{Response("", page)};
       },
       2, "invalid UTF-8 in the titles: the rows are still cut out", "2 条结果，*", "ok"},
      {"EightMegabytesOnOneLine", kServer,
       [](const std::string&) { return Script{Response("", OneLinePage())}; }, 0,
       "a long line of openings without closings: linear matching, no rows", "没有找到结果", "ok"},
      {"ServerErrorWithRows", kServer,
       [](const std::string& target) {
         std::string page = Response("", SamplePage(target, ""));
         page.replace(page.find("200 OK"), 6, "500 Internal Server Error");
         return Script{page};
       },
       2, "an error page's rows are still listed, and the status says so",
       "网站返回错误 500，2 条结果", "http-error"},
      {"ServerErrorEmpty", kServer,
       [](const std::string&) {
         return Script{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"};
       },
       0, "an empty error page", "网站返回错误 500", "http-error"},
      {"RedirectToFile", kServer,
       [](const std::string&) {
         return Script{"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                       "Content-Length: 0\r\n\r\n"};
       },
       0, "a redirect to a local file is refused", "已拒绝（重定向到不支持的地址）", "refused"},
      {"ChainedSetCookies", kServer,
       [](const std::string& target) {
         return Script{Response(ChainedSetCookies(), SamplePage(target, ""))};
       },
       2, "a chain of cookie values that doubled the merged text at every line", "2 条结果，*",
       "ok"},
      {"UnresolvableName", kUnresolvable, nullptr, 0, "a name that does not resolve (RFC 6761 .invalid)", "无法连接（无法解析域名）", "unreachable"},
      {"ClosedPort", kClosedPort, nullptr, 0, "a port nobody listens on", "无法连接（连接被拒绝）", "unreachable"},
  };
}
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<Case> {};

int ClosedPort() {
  const testing::LoopbackSocket bound = testing::BindLoopback(-1);
  close(bound.fd);  // never listened on
  return bound.port;
}

TEST_P(FaultTest, SearchEndsAndTheNextOneWorks) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.why);
  // Outlives the engine, whose pooled connection to it would hold its stop.
  tools::SampleSitesServer sample;
  ASSERT_TRUE(sample.Start("127.0.0.1", 0));
  // The inet request has no time-out of its own: the engine's bounds hold it.
  platform::EngineOptions options;
  options.connect_timeout_ms = 5000;
  options.idle_timeout_ms = 5000;
  platform::RequestEngine engine(options);
  const auto cookies = http::NewMemoryCookieStore();

  std::unique_ptr<ScriptedServer> server;
  std::string origin;
  if (c.where == kServer) {
    server = std::make_unique<ScriptedServer>(c.responder);
    origin = server->origin();
  } else if (c.where == kUnresolvable) {
    origin = "http://no-such-host.invalid";
  } else {
    origin = "http://127.0.0.1:" + std::to_string(ClosedPort());
  }
  SiteRoots roots = BuiltInSiteRoots();
  roots.ResourceSiteRoot1 = origin + "/site1/";
  roots.ProSearchRoot = origin + "/pro/";
  const SearchEnvironment faulty{roots, {*cookies, engine}};

  SearchRequest film_request{Source::kSite1, "film", 0, {}};
  SearchRequest cloud_request{Source::kProfessional, "film", 0, {}};
  const long peak_before = PeakResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  auto film_search =
      std::async(std::launch::async, [&] { return ResourceSearch(film_request, faulty); });
  const SearchOutcome cloud = CloudDiskSearch(cloud_request, faulty);
  const SearchOutcome film = film_search.get();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The film request's 15 s time-out and the engine's 5 s bounds, with room
  // for a loaded machine: a hang would run far past this.
  EXPECT_LT(seconds, 45.0);
  for (const SearchOutcome* outcome : {&film, &cloud}) {
    SCOPED_TRACE(SourceCaption(outcome->source));
    EXPECT_EQ(static_cast<int>(outcome->rows.size()), c.rows);
    EXPECT_EQ(http::StatusName(outcome->request.status), c.status_class);
    const std::string expected = SourceCaption(outcome->source) + "：" + c.status;
    const std::string line = StatusLine(*outcome);
    if (expected.back() == '*') {
      EXPECT_EQ(line.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
    } else {
      EXPECT_EQ(line, expected);
    }
  }
  // Nothing near the whole body is ever held (a 100 MB body would show).
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's redzones and quarantine roughly double what a page costs.
  constexpr long kPeakGrowthKiB = 600 * 1024;
#else
  constexpr long kPeakGrowthKiB = 200 * 1024;
#endif
  EXPECT_LT(PeakResidentKiB() - peak_before, kPeakGrowthKiB);
  server.reset();

  const SiteRoots good_roots = sample.Roots(BuiltInSiteRoots());
  const SearchEnvironment good{good_roots, {*cookies, engine}};
  EXPECT_FALSE(ResourceSearch(film_request, good).rows.empty());
  EXPECT_FALSE(CloudDiskSearch(cloud_request, good).rows.empty());
}

// The Cookie header of a request head, or empty.
std::string CookieHeader(const std::string& head) {
  const size_t at = head.find("\r\nCookie:");
  if (at == std::string::npos) return {};
  const size_t start = at + 9;
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(CookieFloodTest, TheNextRequestCarriesAtMost180CookiesEachNameOnce) {
  // Every answer sets 7,500 cookies, kept in a real SQLite store.
  std::string head;
  for (int i = 0; i < 7500; ++i) head += "Set-Cookie: c" + std::to_string(i) + "=v; Path=/\r\n";
  ScriptedServer server(
      [&](const std::string& target) { return Script{Response(head, SamplePage(target, ""))}; });
  char dir[] = "/tmp/vellox-flood-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string store = std::string(dir) + "/cookies.sqlite";
  const auto cookies = http::OpenCookieStore(store, http::StoreFile::kNamedByUser).store;
  platform::RequestEngine engine;
  SiteRoots roots = BuiltInSiteRoots();
  roots.ResourceSiteRoot1 = server.origin() + "/site1/";
  roots.ProSearchRoot = server.origin() + "/pro/";
  const SearchEnvironment flooded{roots, {*cookies, engine}};

  const SearchRequest film{Source::kSite1, "film", 0, {}};
  const SearchRequest cloud{Source::kProfessional, "film", 0, {}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ResourceSearch(film, flooded).rows.size(), 2u);
    EXPECT_EQ(CloudDiskSearch(cloud, flooded).rows.size(), 2u);
  }
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].substr(0, requests[i].find("\r\n")));
    std::set<std::string> names;
    size_t count = 0;
    std::istringstream items(CookieHeader(requests[i]));
    for (std::string item; std::getline(items, item, ';');) {
      const size_t start = item.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      ++count;
      names.insert(item.substr(start, item.find('=') - start));
    }
    // The first request has none yet; every later one, of either tab, the most
    // a domain keeps: both request operations share the host's cookies.
    EXPECT_EQ(count, i < 1 ? 0u : 180u);
    EXPECT_EQ(names.size(), count) << "a name sent twice";
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vellox::search
