// One suite for both stores, the web-platform cookie cases, and what only the
// SQLite file does: persistence, sharing between processes, its mode.
#include "http/cookie_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "http/cookie_rules.h"
#include "http/http_context.h"
#include "http/web_request_inet.h"
#include "platform/curl_engine.h"
#include "platform/sqlite_cookie_store.h"
#include "platform/xdg_base_dirs.h"
#include "tests/support/test_server.h"

namespace vellox::http {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vellox-cookies-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array in place and creates the directory with
    // mode 0700. path_ copies the resulting name.
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
  }
  // Only joins `name` under the folder and creates nothing. A name with slashes, such as
  // "data/vellox/cookies.sqlite", names folders that the store or the test must make.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Chooses which implementation a parameterized case of CookieStoreTest runs on.
enum class Kind { kMemory, kSqlite };

class CookieStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Each call numbers its own file under the fixture's folder: the first call opens
  // cookies1.sqlite, the second cookies2.sqlite. The clock goes to the store as given; a default
  // CookieClock is passed on empty. Only the store is kept from OpenCookieStore's result, and its
  // message is dropped.
  std::unique_ptr<CookieStore> NewStore(CookieClock clock = {}) {
    // A fresh file for every store, so that cases never see each other's cookies.
    return GetParam() == Kind::kMemory
               ? NewMemoryCookieStore(std::move(clock))
               : OpenCookieStore(dir_.file("cookies" + std::to_string(++files_) + ".sqlite"),
                                 StoreFile::kNamedByUser, std::move(clock))
                     .store;
  }
  // One folder per test. It and every store file made in it are removed when the fixture is
  // destroyed.
  TempDir dir_;
  int files_ = 0;
};

// Sets each Set-Cookie value of a response from `from`, split at its first
// "=" as the request operations hand it over.
void Receive(CookieStore& store, const std::string& from, const std::vector<std::string>& lines) {
  // Attributes stay in the value. "a=1; Domain=x" becomes name "a" and value "1; Domain=x", and a
  // line with no "=" goes in whole as the value of an empty name.
  for (const std::string& line : lines) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      store.SetCookie(from, "", line);
    } else {
      store.SetCookie(from, line.substr(0, equals), line.substr(equals + 1));
    }
  }
}

std::string Header(CookieStore& store, const std::string& url) {
  // A missing header (nullopt) and an empty one both read as "". An expected "" therefore covers
  // both a refused cookie and a cookie that does not match.
  return store.CookiesFor(url).value_or("");
}

TEST_P(CookieStoreTest, MatchingAndExpiry) {
  // clang-format off
  struct Case {
    // The Set-Cookie lines, received in order from `from`. The store is then asked which of them
    // `to` gets.
    std::vector<std::string> set;
    const char* from;
    const char* to;
    const char* expected;
    const char* why;
  } cases[] = {
      {{"a=1"}, "http://www.site.org/x", "http://www.site.org/", "a=1", "host-only cookie to its host"},
      {{"a=1"}, "http://www.site.org/x", "http://site.org/", "", "host-only cookie not to the parent"},
      {{"a=1; Domain=.site.org"}, "http://www.site.org/", "http://img.site.org/", "a=1", "domain cookie to a sibling"},
      {{"a=1; Domain=site.org"}, "http://site.org/", "http://www.site.org/", "a=1",
       "a domain naming the host itself still reaches its subdomains"},
      {{"a=1; Domain=other.org"}, "http://www.site.org/", "http://other.org/", "", "a foreign domain is refused"},
      {{"a=1; Domain=org"}, "http://www.site.org/", "http://x.org/", "", "a single-label domain is refused"},
      {{"a=1; Path=/docs"}, "http://site.org/", "http://site.org/docs/x", "a=1", "path prefix at a /"},
      {{"a=1; Path=/docs"}, "http://site.org/", "http://site.org/docsx", "", "path prefix not at a /"},
      {{"a=1; Secure"}, "https://site.org/", "http://site.org/", "", "Secure only over https"},
      {{"a=1; Secure"}, "https://site.org/", "https://site.org/", "a=1", "Secure over https"},
      {{"a=1; Max-Age=0"}, "http://site.org/", "http://site.org/", "", "Max-Age=0 expires at once"},
      {{"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=0"}, "http://site.org/", "http://site.org/", "",
       "Max-Age wins over a later Expires"},
      {{"a=1; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "http://site.org/", "http://site.org/", "a=1",
       "Max-Age wins over an earlier Expires, in either order"},
      {{"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "http://site.org/", "http://site.org/", "", "a past Expires"},
      {{"a=1; Max-Age=100", "a=2"}, "http://site.org/", "http://site.org/", "a=2", "a session cookie replaces a lasting one"},
      {{"a=1", "a=2; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}, "http://site.org/", "http://site.org/", "a=2", "and the other way"},
      {{"a=1; Max-Age=100", "a=x; Max-Age=-1"}, "http://site.org/", "http://site.org/", "", "an expired cookie deletes its namesake"},
      {{"a=1; Max-Age=100", "b=2", "a=3; Max-Age=100"}, "http://site.org/", "http://site.org/", "a=3; b=2", "a replaced cookie keeps its place"},
      {{"a=1"}, "http://127.0.0.1:8080/", "http://127.0.0.1:9090/", "a=1", "ports do not separate cookies"},
      {{"a=1; Domain=0.1"}, "http://10.0.0.1/", "http://10.0.0.1/", "", "no domain cookies on an IP address"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the failing case in gtest's output. Every case also gets a fresh store, so no case
    // sees another's cookies.
    SCOPED_TRACE(c.why);
    auto store = NewStore();
    Receive(*store, c.from, c.set);
    // The expected header lists the cookies in creation order. In "a replaced cookie keeps its
    // place", a=3 takes over a=1's slot, so it comes before b=2.
    EXPECT_EQ(Header(*store, c.to), c.expected);
  }
}

TEST_P(CookieStoreTest, OneCookieOfANamePerRequest) {
  // clang-format off
  struct Case {
    std::vector<std::vector<std::string>> responses;  // one SetCookies call each
    // `expected` may be null. The wanted header is then built at run time because it is too long
    // to write out.
    const char* from;
    const char* to;
    const char* expected;
    const char* why;
  } cases[] = {
      {{{"a=1", "a=2"}}, "http://site.org/", "http://site.org/", "a=2", "in one response the later wins"},
      {{{"a=1"}, {"a=2; Path=/docs"}}, "http://site.org/", "http://site.org/docs/x", "a=2",
       "the longer path goes, the shorter stays home"},
      {{{"a=1; Path=/docs"}, {"a=2"}}, "http://site.org/", "http://site.org/docs/x", "a=1",
       "and so in either order"},
      {{{"a=1"}, {"a=2; Domain=site.org"}}, "http://www.site.org/", "http://www.site.org/", "a=1",
       "of equal paths the one set first: a parent's cookie set later does not displace it"},
      {{{"a=1; Domain=site.org", "b=1"}, {"a=2", "b=2; Domain=site.org"}}, "http://www.site.org/",
       "http://www.site.org/", "a=1; b=1", "and so whichever is the host's own"},
      {{{"a=1", "b=" + std::string(4095, 'v')}}, "http://site.org/", "http://site.org/",
       nullptr, "name and value of 4096 bytes are kept"},
      {{{"a=1", "b=" + std::string(4096, 'v')}}, "http://site.org/", "http://site.org/", "a=1",
       "4097 bytes are ignored"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto store = NewStore();
    // Each inner list goes to one SetCookies call, as one response's Set-Cookie lines would.
    for (const auto& response : c.responses) store->SetCookies(c.from, response);
    // "b" plus 4095 bytes of value is 4096 bytes, which is kept. The case with 4096 bytes of
    // value, 4097 in all, expects only "a=1".
    const std::string expected = c.expected ? c.expected : "a=1; b=" + std::string(4095, 'v');
    EXPECT_EQ(Header(*store, c.to), expected);
  }
}

// The names of the cookies a request carries, in order.
std::vector<std::string> NamesSent(CookieStore& store, const std::string& url) {
  // The header is split at "; " and each piece is cut at its first "=". For "a=1; b=2": start 0
  // gives "a" and jumps to 5, then "b" runs to the end, and start becomes size+2, which ends the
  // loop.
  std::vector<std::string> names;
  const std::string header = Header(store, url);
  for (size_t start = 0; start < header.size();) {
    size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    names.push_back(header.substr(start, header.find('=', start) - start));
    start = end + 2;
  }
  return names;
}

// The range [from, to) is half-open, and `data` follows each number. Numbered("c", 0, 3) gives
// c0=v, c1=v, c2=v. A `data` such as "=v; Max-Age=600" carries attributes.
std::vector<std::string> Numbered(const std::string& prefix, int from, int to,
                                  const std::string& data = "=v") {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(prefix + std::to_string(i) + data);
  return lines;
}

std::vector<std::string> Names(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  // Keeps the part of each line before its first "=", for comparison with NamesSent.
  for (const std::string& line : lines) names.push_back(line.substr(0, line.find('=')));
  return names;
}

TEST_P(CookieStoreTest, ADomainKeepsItsLatest180Cookies) {
  {
    SCOPED_TRACE("one response of 7,500 cookies: the last 180 stay");
    auto store = NewStore();
    // SetCookies counts all 7,500 as accepted even though only 180 remain. The survivors are the
    // last 180 set, c7320 to c7499.
    EXPECT_EQ(store->SetCookies("http://site.org/", Numbered("c", 0, 7500)), 7500u);
    EXPECT_EQ(NamesSent(*store, "http://site.org/"), Names(Numbered("c", 7320, 7500)));
  }
  {
    SCOPED_TRACE("lasting and session cookies count together");
    auto store = NewStore();
    // 100 lasting and then 100 session cookies make 200. The 20 oldest, l0 to l19, go, and the
    // rest are sent in creation order: l20..l99, then s0..s99.
    store->SetCookies("http://site.org/", Numbered("l", 0, 100, "=v; Max-Age=600"));
    store->SetCookies("http://site.org/", Numbered("s", 0, 100));
    std::vector<std::string> expected = Names(Numbered("l", 20, 100));
    for (const std::string& name : Names(Numbered("s", 0, 100))) expected.push_back(name);
    EXPECT_EQ(NamesSent(*store, "http://site.org/"), expected);
  }
  {
    SCOPED_TRACE("a cookie set again keeps its creation time, and goes first");
    auto store = NewStore();
    // a=1 plus o0..o178 fills the domain to 180. Setting "a" again replaces it and keeps its
    // creation time, so the count stays 180 and "a" is still the oldest.
    store->SetCookie("http://site.org/", "a", "1");
    store->SetCookies("http://site.org/", Numbered("o", 0, 179));
    store->SetCookie("http://site.org/", "a", "2");
    EXPECT_EQ(NamesSent(*store, "http://site.org/").size(), 180u);
    // o179 is a new name and the 181st cookie. The oldest goes, which is "a" because it kept its
    // first creation time, so o0 now leads.
    store->SetCookie("http://site.org/", "o", "179");
    EXPECT_EQ(NamesSent(*store, "http://site.org/").front(), "o0");
  }
  {
    SCOPED_TRACE("a request matching two full domains carries 180");
    auto store = NewStore();
    store->SetCookies("http://www.site.org/", Numbered("h", 0, 180));
    store->SetCookies("http://www.site.org/", Numbered("d", 0, 180, "=v; Domain=site.org"));
    EXPECT_EQ(NamesSent(*store, "http://www.site.org/"), Names(Numbered("h", 0, 180)));
    EXPECT_EQ(NamesSent(*store, "http://img.site.org/"), Names(Numbered("d", 0, 180)));
  }
}

TEST_P(CookieStoreTest, APublicSuffixIsNoCookieDomain) {
  // clang-format off
  struct Case {
    const char* line;
    const char* from;
    const char* to;
    const char* expected;
    const char* why;
  } cases[] = {
      {"a=1; Domain=co.uk", "http://www.example.co.uk/", "http://www.example.co.uk/", "",
       "co.uk is a public suffix: the cookie is refused"},
      {"a=1; Domain=.CO.UK", "http://www.example.co.uk/", "http://www.example.co.uk/", "",
       "in any case, with a leading dot"},
      {"a=1; Domain=com.cn", "http://shop.example.com.cn/", "http://other.com.cn/", "",
       "com.cn: it never reaches another site under it"},
      {"a=1; Domain=github.io", "https://me.github.io/", "https://you.github.io/", "",
       "a suffix the list's private part names"},
      {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", "http://shop.example.co.uk/", "a=1",
       "the registrable domain under a suffix is kept and reaches its sibling hosts"},
      {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", "http://www.other.co.uk/", "",
       "and no other site under the suffix"},
      {"a=1; Domain=localhost", "http://a.localhost/", "http://b.localhost/", "",
       "a top-level domain no list names is a suffix too"},
      {"a=1; Domain=localhost", "http://localhost/", "http://localhost/", "a=1",
       "a suffix that is the host itself makes a host-only cookie (RFC 6265 5.3 step 5)"},
      {"a=1; Domain=localhost", "http://localhost/", "http://www.localhost/", "",
       "which the host's subdomains do not get"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto store = NewStore();
    // Each case is a single line from a single response, on a fresh store.
    store->SetCookies(c.from, {c.line});
    EXPECT_EQ(Header(*store, c.to), c.expected);
  }
}

TEST_P(CookieStoreTest, TheStoreKeepsItsMostRecentlyUsed3000Cookies) {
  // `now` is captured by reference, so every step below moves the store's clock.
  int64_t now = 1'800'000'000;
  auto store = NewStore([&now] { return now; });
  auto host = [](int h) { return "http://h" + std::to_string(h) + ".site.org/"; };
  // 30 hosts of 100 cookies, one host a second: the store is full. Even hosts'
  // cookies last for the session, odd ones' are kept in the file.
  for (int h = 0; h < 30; ++h) {
    ++now;
    // Host h is written at second h+1 after the start. 30 hosts of 100 bring the store to
    // kMaxCookies exactly, with nothing evicted.
    ASSERT_EQ(store->SetCookies(host(h), Numbered("c", 0, 100, h % 2 ? "=v; Max-Age=86400" : "=v")),
              100u);
  }
  // Host 0 was set first, and is read now.
  now += 2 * kLastAccessUpdateSeconds;
  EXPECT_EQ(NamesSent(*store, host(0)).size(), 100u);

  ++now;
  // The 3,001st cookie. Host 1, written second and never read, holds the least recently used
  // cookies, and of those its c0 goes first.
  EXPECT_EQ(store->SetCookies("http://www.other.org/", {"new=1"}), 1u);
  {
    SCOPED_TRACE("the 3,001st cookie evicts the least recently used: host 1's first");
    // This read lies more than an interval after host 1 was set, so it also refreshes host 1's 99
    // cookies. That is why they survive the next eviction.
    EXPECT_EQ(NamesSent(*store, host(1)), Names(Numbered("c", 1, 100)));
    EXPECT_EQ(NamesSent(*store, "http://www.other.org/"), std::vector<std::string>{"new"});
  }
  ++now;
  // 150 more cookies evict the next least recently used: host 2's 100, then host 3's c0..c49.
  EXPECT_EQ(store->SetCookies("http://more.other.org/", Numbered("m", 0, 150)), 150u);
  SCOPED_TRACE("150 more evict host 2's 100 and host 3's first 50; the hosts read stay");
  EXPECT_EQ(NamesSent(*store, host(0)).size(), 100u);
  EXPECT_EQ(NamesSent(*store, host(1)).size(), 99u);
  EXPECT_EQ(NamesSent(*store, host(2)), std::vector<std::string>{});
  EXPECT_EQ(NamesSent(*store, host(3)), Names(Numbered("c", 50, 100)));
  size_t total = 0;
  for (int h = 0; h < 30; ++h) total += NamesSent(*store, host(h)).size();
  total += NamesSent(*store, "http://www.other.org/").size();
  total += NamesSent(*store, "http://more.other.org/").size();
  // 3,000 of the 30 hosts minus 151 evicted, plus 1 and 150 new, is back at kMaxCookies.
  EXPECT_EQ(total, kMaxCookies);
}

TEST_P(CookieStoreTest, RefusesWhatIsNoAddress) {
  auto store = NewStore();
  // Only http and https URLs are taken. A scheme-less host is no URL, and an ftp one is refused.
  EXPECT_FALSE(store->SetCookie("ftp://site.org/", "a", "1"));
  EXPECT_FALSE(store->SetCookie("site.org", "a", "1"));
  EXPECT_EQ(store->CookiesFor("site.org"), std::nullopt);
  // nullopt also stands for "no cookies" on a valid URL. The other tests use Header to read that
  // case as "".
  EXPECT_EQ(store->CookiesFor("http://site.org/"), std::nullopt);
}

TEST_P(CookieStoreTest, ThreadsWritingAtOnceLoseNothing) {
  auto store = NewStore();
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes names of its own, t<t>_<i>, and reads between writes, so reads and writes
    // of four threads interleave.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        store->SetCookie("http://site.org/", "t" + std::to_string(t) + "_" + std::to_string(i),
                         "1; Max-Age=600");
        store->CookiesFor("http://site.org/");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string header = Header(*store, "http://site.org/");
  // The attributes do not reach the header, so each sent cookie adds exactly one "=": 4 × 25 =
  // 100.
  EXPECT_EQ(std::count(header.begin(), header.end(), '='), kThreads * kEach);
}

// The web-platform-tests cookie cases, run the way their runner does.
TEST_P(CookieStoreTest, WebPlatformCases) {
  // Cases where this store knowingly differs, by name.
  const std::map<std::string, std::string> skipped = {
      {"Too long path attribute (>1024 bytes) is ignored; previous valid path wins.",
       "its Path=/cookies/size cannot match the runner's /cookies/attributes request"},
      {"Too long path attribute (>1024 bytes) is ignored; next valid path wins.",
       "its Path=/cookies/size cannot match the runner's /cookies/attributes request"},
  };
  // VELLOX_TESTDATA_DIR is set by the build. Each .json file in the folder holds an array of cases
  // with "name", "cookie", "expected" and an optional "defaultPath".
  const fs::path dir = fs::path(VELLOX_TESTDATA_DIR) / "wpt-cookies";
  ASSERT_TRUE(fs::exists(dir)) << dir;
  int run = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    // Only the Secure cases' file is run from an https origin, so that its Secure cookies can be
    // set and sent.
    const bool secure = entry.path().filename() == "attributes_secure.json";
    const std::string origin = secure ? "https://web-platform.test" : "http://web-platform.test";
    nlohmann::json cases = nlohmann::json::parse(std::ifstream(entry.path()));
    for (const auto& c : cases) {
      const std::string name = c.at("name");
      SCOPED_TRACE(entry.path().filename().string() + ": " + name);
      if (skipped.count(name)) continue;
      std::vector<std::string> lines;
      // "cookie" is either one Set-Cookie line or a list of them.
      if (c.at("cookie").is_array()) {
        for (const auto& line : c.at("cookie")) lines.push_back(line);
      } else {
        lines.push_back(c.at("cookie"));
      }
      auto store = NewStore();
      // Setting from /cookie-set gives a default path of "/" (RFC 6265), which /cookie-echo
      // matches. With defaultPath false, the request goes to /cookies/attributes instead.
      Receive(*store, origin + "/cookie-set", lines);
      const bool default_path = c.value("defaultPath", true);
      EXPECT_EQ(Header(*store, origin + (default_path ? "/cookie-echo" : "/cookies/attributes")),
                c.at("expected").get<std::string>());
      ++run;
    }
  }
  // Run and skipped cases together must come to 166, so the test fails if the data folder gains,
  // loses or cannot parse cases.
  EXPECT_EQ(run + static_cast<int>(skipped.size()), 166);
}

INSTANTIATE_TEST_SUITE_P(Stores, CookieStoreTest, ::testing::Values(Kind::kMemory, Kind::kSqlite),
                         [](const auto& info) {
                           // The suffix in each test name, e.g.
                           // Stores/CookieStoreTest.MatchingAndExpiry/Sqlite.
                           return info.param == Kind::kMemory ? "Memory" : "Sqlite";
                         });

class SqliteCookieStoreTest : public ::testing::Test {
 protected:
  // The data/vellox folders do not exist in a fresh TempDir until the store or the test makes
  // them.
  std::string path() const { return dir_.file("data/vellox/cookies.sqlite"); }
  TempDir dir_;
};

// Runs `body` in a child process and waits for it.
void InChildProcess(const std::function<void()>& body) {
  // The child runs `body` and leaves with _exit(0). That skips atexit handlers and gtest's own
  // teardown in the copy, while locals inside `body`, such as a store, are destroyed when it
  // returns.
  pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SqliteCookieStoreTest, LastingCookiesOutliveTheProcessSessionCookiesDoNot) {
  // The store is a local of the lambda, so it is closed before the child exits and the parent
  // opens the file afresh.
  InChildProcess([&] {
    auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
    store->SetCookie("http://site.org/", "lasting", "1; Max-Age=600");
    store->SetCookie("http://site.org/", "session", "2");
  });
  auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
  // Only the Max-Age cookie comes back in a new process; the session cookie died with the child.
  EXPECT_EQ(store->CookiesFor("http://site.org/"), "lasting=1");
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // The store creates its file with mode 0600 no matter what mode the folder has.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SqliteCookieStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  // Each process opens its own store on the shared file and writes 2 threads × 40 cookies, named
  // after the process and thread.
  auto write = [&](const std::string& prefix) {
    auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          store->SetCookie("http://site.org/", prefix + std::to_string(t) + "_" + std::to_string(i),
                           "v; Max-Age=600");
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };
  OpenCookieStore(path(), StoreFile::kNamedByUser)
      .store;  // creates the file and its table before the race
  // The fork comes before any thread starts, so the child copies a process with a single thread.
  pid_t child = ::fork();
  if (child == 0) {
    write("child");
    ::_exit(0);
  }
  write("parent");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string header = OpenCookieStore(path(), StoreFile::kNamedByUser)
                           .store->CookiesFor("http://site.org/")
                           .value_or("");
  // 2 processes × 2 threads × 40 = 160 cookies, each with one "=" in the header.
  EXPECT_EQ(std::count(header.begin(), header.end(), '='), 4 * kEach);
}

TEST_F(SqliteCookieStoreTest, AFileThatCannotBeMadeIsRefusedOrTheDefaultKeptInMemory) {
  // No folder can be created under /proc, so the file can never be made there.
  const std::string path = "/proc/vellox-no-such-dir/cookies.sqlite";
  const std::string problem = "cookie store '" + path + "': it cannot be created";
  OpenedCookieStore named = OpenCookieStore(path, StoreFile::kNamedByUser);
  EXPECT_EQ(named.store, nullptr);
  // rfind(problem, 0) == 0 only checks that the message starts with the problem; any detail after
  // it is allowed.
  EXPECT_EQ(named.message.rfind(problem, 0), 0u) << named.message;
  OpenedCookieStore fallback = OpenCookieStore(path, StoreFile::kDefault);
  // With kDefault the same failure still yields a working store, kept in memory, and the message
  // says so.
  ASSERT_NE(fallback.store, nullptr);
  EXPECT_EQ(fallback.message.rfind(problem, 0), 0u) << fallback.message;
  EXPECT_TRUE(fallback.message.ends_with("; cookies are kept in memory for this run"));
  EXPECT_TRUE(fallback.store->SetCookie("http://site.org/", "a", "1; Max-Age=60"));
  EXPECT_EQ(fallback.store->CookiesFor("http://site.org/"), "a=1");
}

// What a path is, as far as a refusal must leave it alone: its kind and mode,
// its bytes or its link, and the names beside it (SQLite's journals).
struct PathState {
  // Taken from lstat, so it includes the file-type bits. A file replaced by a folder, link or pipe
  // compares unequal even when the permissions match.
  mode_t mode = 0;
  // A link's target for a symbolic link, the bytes for a regular file, and empty for anything
  // else.
  std::string content;
  // The names in the parent folder, so a journal or WAL file created next to the path shows up.
  std::set<std::string> beside;
  bool operator==(const PathState&) const = default;
};

// gtest finds this PrintTo by argument-dependent lookup when an EXPECT_EQ on two PathStates fails.
// It prints the content's size instead of its bytes, which may be thousands of binary characters.
void PrintTo(const PathState& state, std::ostream* os) {
  *os << "mode " << std::oct << state.mode << std::dec << ", " << state.content.size()
      << " bytes, beside:";
  for (const std::string& name : state.beside) *os << " " << name;
}

PathState StateOf(const std::string& path) {
  PathState state;
  struct stat info {};
  // A path that does not exist yields the default state, so "absent before and after" compares
  // equal.
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.mode = info.st_mode;
  if (S_ISLNK(info.st_mode)) {
    state.content = fs::read_symlink(path).string();
  } else if (S_ISREG(info.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    state.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  // For /dev/null this lists /dev. A folder that cannot be read leaves `beside` empty instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path(), ignored)) {
    state.beside.insert(entry.path().filename().string());
  }
  return state;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod. chmod
  // then sets the exact mode whatever the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// An SQLite database of another program, made with SQLite itself.
void MakeDatabase(const std::string& path, const char* sql) {
  // sqlite3_open creates the file if missing, and the statements then run with their results
  // ignored.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(SqliteCookieStoreTest, APathThatIsNoCookieFileIsLeftExactlyAsItWas) {
  const std::string store = dir_.file("store.sqlite");
  // A real store with a cookie in it. It serves as a link target below, and its bytes must be the
  // same after every case.
  OpenCookieStore(store, StoreFile::kNamedByUser).store->SetCookie("http://a.org/", "a", "1");
  // clang-format off
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;  // null: `name` is a path that exists
    const char* problem;
    const char* why;
  } cases[] = {
      {"script.sh", [](const std::string& p) { WriteFile(p, "#!/bin/sh\necho hello\n", 0755); },
       "it is not an SQLite database", "an executable script keeps its bytes and its x bits"},
      {"garbage", [](const std::string& p) { WriteFile(p, std::string(5000, '\x9c'), 0640); },
       "it is not an SQLite database", "garbage"},
      {"short", [](const std::string& p) { WriteFile(p, "SQLite", 0600); },
       "it is not an SQLite database", "shorter than the header"},
      {"torn.sqlite", [](const std::string& p) {
         // The length argument keeps the NUL: without it the string would stop before byte 16 and
         // the header would be one byte short.
         WriteFile(p, std::string("SQLite format 3\0", 16) + std::string(2000, 'x'), 0600); },
       "it is not an SQLite database", "the header, then no database"},
      {"places.sqlite", [](const std::string& p) {
         MakeDatabase(p, "CREATE TABLE moz_places(url TEXT); INSERT INTO moz_places VALUES('x')"); },
       "it is the database of another program", "another program's tables"},
      {"Cookies", [](const std::string& p) {
         MakeDatabase(p, "CREATE TABLE cookies(host_key TEXT, name TEXT, value TEXT)"); },
       "it is the database of another program", "a table named cookies of another layout"},
      {"indexed", [](const std::string& p) {
         // The same columns, primary key and WITHOUT ROWID as MakeFirstLayoutFile's table. Only
         // the extra index marks it as another program's.
         MakeDatabase(p, "CREATE TABLE cookies(name BLOB NOT NULL, value BLOB NOT NULL,"
                         " domain BLOB NOT NULL, path BLOB NOT NULL, expiry INTEGER NOT NULL,"
                         " creation INTEGER NOT NULL, host_only INTEGER NOT NULL,"
                         " secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
                         " PRIMARY KEY(name, domain, path)) WITHOUT ROWID;"
                         "CREATE INDEX by_value ON cookies(value)"); },
       "it is the database of another program", "this store's table with another program's index"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "it is a directory", "a directory"},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "it is not a regular file",
       "a named pipe, opened without waiting for a writer"},
      {"/dev/null", nullptr, "it is not a regular file", "a device node (root chmods it too)"},
      {"link-to-store", [&](const std::string& p) { fs::create_symlink(store, p); },
       "it is a symbolic link, which is not followed", "a link, even to a cookie store"},
      {"link-to-script", [&](const std::string& p) { fs::create_symlink(dir_.file("script.sh"), p); },
       "it is a symbolic link, which is not followed", "a link to a script"},
      {"dangling-link", [&](const std::string& p) { fs::create_symlink(dir_.file("nowhere"), p); },
       "it is a symbolic link, which is not followed", "a link to nothing: nothing is made there"},
  };
  // clang-format on
  const PathState store_before = StateOf(store);
  // Every case is opened twice, as a path the user named and as the default. The refusal must
  // leave the path's state identical both times.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // With no `make`, the name is itself an existing absolute path, /dev/null.
    const std::string path = c.make ? dir_.file(c.name) : c.name;
    if (c.make) c.make(path);
    // Taken after `make`, so the comparison covers only what the two opens do.
    const PathState before = StateOf(path);
    const std::string problem = "cookie store '" + path + "': " + c.problem;

    OpenedCookieStore named = OpenCookieStore(path, StoreFile::kNamedByUser);
    EXPECT_EQ(named.store, nullptr);
    EXPECT_EQ(named.message, problem);
    EXPECT_EQ(StateOf(path), before);

    OpenedCookieStore fallback = OpenCookieStore(path, StoreFile::kDefault);
    ASSERT_NE(fallback.store, nullptr);
    EXPECT_EQ(fallback.message, problem + "; cookies are kept in memory for this run");
    EXPECT_TRUE(fallback.store->SetCookie("http://site.org/", "m", "1; Max-Age=60"));
    EXPECT_EQ(fallback.store->CookiesFor("http://site.org/"), "m=1");
    EXPECT_EQ(StateOf(path), before);
  }
  // Neither the link to it nor any other case changed the real store's bytes.
  EXPECT_EQ(StateOf(store).content, store_before.content);
  // Following the dangling link would have created "nowhere".
  EXPECT_FALSE(fs::exists(dir_.file("nowhere")));
}

TEST_F(SqliteCookieStoreTest, AnEmptyFileIsAnEmptyStoreAndKeepsItsMode) {
  // SQLite takes an empty file for an empty database; the mode is the user's.
  const std::string path = dir_.file("empty.sqlite");
  // A zero-byte file with mode 0640, which the store must open without chmodding it to 0600.
  WriteFile(path, "", 0640);
  OpenedCookieStore opened = OpenCookieStore(path, StoreFile::kNamedByUser);
  ASSERT_NE(opened.store, nullptr);
  EXPECT_EQ(opened.message, "");
  EXPECT_TRUE(opened.store->SetCookie("http://site.org/", "a", "1; Max-Age=60"));
  // Closes the store, so the second open reads the cookie from the file and not from a cache.
  opened.store.reset();
  EXPECT_EQ(OpenCookieStore(path, StoreFile::kNamedByUser).store->CookiesFor("http://site.org/"),
            "a=1");
  // & 07777 drops the file-type bits and keeps permissions plus the set-id and sticky bits.
  EXPECT_EQ(StateOf(path).mode & 07777, 0640u);
}

// How a test makes the store's folder impossible to write in a way that holds
// for root too, in a child process: a read-only bind mount of it in a mount
// namespace of its own (EROFS), or running as a user who does not own it
// (EACCES). False when the process may do neither.
enum class Unwritable { kReadOnlyMount, kOtherUser };

bool MakeUnwritable(Unwritable how, const fs::path& dir) {
  if (how == Unwritable::kReadOnlyMount) {
    // The steps go in order, and && stops at the first failure. The mount namespace is unshared
    // and every mount made private, so the bind and read-only remount that follow stay inside this
    // process's namespace. Binding the folder onto itself makes it a mount of its own that can be
    // remounted read-only.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // As root, the group is changed before the user, because after setuid to a non-root user setgid
  // would be refused. A non-root process takes write permission off the folder instead.
  if (::geteuid() == 0) return ::setgid(65534) == 0 && ::setuid(65534) == 0;
  return ::chmod(dir.c_str(), 0555) == 0;
}

TEST_F(SqliteCookieStoreTest, AReadOnlyStoreSendsItsCookiesAndWritesNothing) {
  testing::TestServer server;
  server.Route("/echo", &testing::EchoReply);
  const fs::path dir = fs::path(path()).parent_path();
  {
    // The block closes the store before any child opens the file.
    auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
    store->SetCookie("http://127.0.0.1/", "kept", "1; Max-Age=600");
  }
  // Another user must be able to reach and read it, not write it.
  const fs::path root = fs::path(dir_.file("x")).parent_path();
  // For dir = T/data/vellox this chmods T/data/vellox, T/data and T, then stops at T's parent. T
  // was made 0700 by mkdtemp, and another user must get through it.
  for (fs::path p = dir; p != root.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  ::chmod(path().c_str(), 0644);
  // Taken after the chmods, so the comparison covers only what the child does.
  const PathState before = StateOf(path());

  for (Unwritable how : {Unwritable::kReadOnlyMount, Unwritable::kOtherUser}) {
    SCOPED_TRACE(how == Unwritable::kReadOnlyMount ? "read-only mount" : "another user");
    // The child's EXPECTs would not reach the parent's gtest, so it writes what it saw into this
    // pipe for the parent to check.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      // Sent unchanged when MakeUnwritable fails, so the parent can tell "could not try" from a
      // result.
      std::string out = "cannot";
      if (MakeUnwritable(how, dir)) {
        OpenedCookieStore opened = OpenCookieStore(path(), StoreFile::kNamedByUser);
        // The message, then the header after adding "new", then the header seen by a fresh open of
        // the file. Each is followed by a newline.
        out = opened.message + "\n";
        if (opened.store) {
          // The stored cookie reaches the wire; a new one lives for the run.
          platform::RequestEngine engine;
          const HttpContext context{*opened.store, engine};
          // Sends the file's cookie to the test server. The parent then checks that the Cookie
          // header arrived as "kept=1".
          WebRequestInetText(context, server.url("/echo"));
          opened.store->SetCookie("http://127.0.0.1/", "new", "2; Max-Age=600");
          out += opened.store->CookiesFor("http://127.0.0.1/").value_or("") + "\n";
          opened.store.reset();
          // A new store reads the file again. "new" lived only in the closed store's memory, so
          // only kept=1 comes back.
          auto again = OpenCookieStore(path(), StoreFile::kDefault).store;
          out += again->CookiesFor("http://127.0.0.1/").value_or("") + "\n";
        }
      }
      (void)!::write(report[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(report[1]);
    // The parent has closed its write end of the pipe. read therefore returns 0 once the child
    // exits, instead of blocking forever.
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (out == "cannot") {
      std::cout << "skipped: this process can make no folder unwritable that way\n";
      continue;
    }
    // The wording depends on why writing fails: a read-only mount (EROFS) or missing permission
    // (EACCES).
    const std::string problem =
        how == Unwritable::kReadOnlyMount ? "it is on a read-only file system" : "it is read-only";
    EXPECT_EQ(out, "cookie store '" + path() + "': " + problem +
                       "; its cookies are sent, new ones are kept in memory for this run\n"
                       "kept=1; new=2\nkept=1\n");
    ASSERT_FALSE(server.requests().empty());
    // The request went out before "new" was set, so it carries only the cookie from the file.
    EXPECT_EQ(server.last_request().Header("Cookie"), "kept=1");
    // Same bytes, same mode, and no journal left beside the file.
    EXPECT_EQ(StateOf(path()), before);
  }
}

// The rows of `sql` on the file at `path`, each row's columns joined by "|".
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  // Opened without SQLITE_OPEN_CREATE, so a missing file gives no rows instead of a new empty
  // database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const auto* text = sqlite3_column_text(statement, i);
          // A NULL column reads as "". Columns are joined with "|", so "old|1700000000" is two
          // columns.
          row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
      }
    } else {
      // A statement that does not prepare, e.g. over a missing table, yields one row with the
      // error text, which the EXPECTs then show.
      rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// A file as the store made it before it kept the last use of its cookies:
// one lasting cookie, created at Unix second 1,700,000,000.
void MakeFirstLayoutFile(const std::string& path) {
  // Creation is stored in microseconds, 1,700,000,000 × 10^6. After the upgrade it becomes
  // last_access 1700000000 in seconds, as the upgrade test checks.
  MakeDatabase(path,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE cookies(name BLOB NOT NULL, value BLOB NOT NULL, domain BLOB NOT NULL,"
               " path BLOB NOT NULL, expiry INTEGER NOT NULL, creation INTEGER NOT NULL,"
               " host_only INTEGER NOT NULL, secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
               " PRIMARY KEY(name, domain, path)) WITHOUT ROWID;"
               "INSERT INTO cookies VALUES(CAST('old' AS BLOB), CAST('1' AS BLOB),"
               " CAST('site.org' AS BLOB), CAST('/' AS BLOB), 4102444800, 1700000000000000,"
               " 1, 0, 0)");
}

TEST_F(SqliteCookieStoreTest, ARequestsLookupIsAnIndexSearch) {
  struct Case {
    std::function<void(const std::string&)> make;  // the file before the store opens it
    const char* why;
  } cases[] = {
      {nullptr, "a new file"},
      {MakeFirstLayoutFile, "a file of the first layout, upgraded"},
  };
  int files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new file per case, plan1.sqlite and plan2.sqlite.
    const std::string file = dir_.file("plan" + std::to_string(++files) + ".sqlite");
    if (c.make) c.make(file);
    // Opening creates the table on a new file, or upgrades a file of the first layout, before the
    // plan is read.
    ASSERT_NE(OpenCookieStore(file, StoreFile::kNamedByUser).store, nullptr);
    // Each row of the plan: id, parent, 0 and what is done.
    std::vector<std::string> steps;
    for (const std::string& row :
         Query(file, std::string("EXPLAIN QUERY PLAN ") + platform::SqliteCookieFile::kLoadSql)) {
      // SQLite's EXPLAIN QUERY PLAN rows are id|parent|unused|detail. Only the detail after the
      // last "|" is kept.
      steps.push_back(row.substr(row.rfind('|') + 1));
    }
    // One step only, an index search on domain and expiry: no full scan and no temporary sort.
    EXPECT_EQ(steps, std::vector<std::string>{
                         "SEARCH cookies USING INDEX cookies_domain (domain=? AND expiry>?)"});
  }
}

TEST_F(SqliteCookieStoreTest, AFileOfTheFirstLayoutIsUpgradedAndKeepsItsCookies) {
  const std::string file = dir_.file("first.sqlite");
  MakeFirstLayoutFile(file);
  auto store = OpenCookieStore(file, StoreFile::kNamedByUser).store;
  ASSERT_NE(store, nullptr);
  // user_version 1 marks the upgraded layout.
  EXPECT_EQ(Query(file, "PRAGMA user_version"), std::vector<std::string>{"1"});
  // Its last use is taken to be its creation, until it is sent.
  EXPECT_EQ(Query(file, "SELECT name, last_access FROM cookies"),
            std::vector<std::string>{"old|1700000000"});
  EXPECT_EQ(store->CookiesFor("http://site.org/"), "old=1");
  EXPECT_TRUE(store->SetCookie("http://site.org/", "new", "2; Max-Age=600"));
  // The upgraded file takes new cookies next to the old one, in creation order.
  EXPECT_EQ(store->CookiesFor("http://site.org/"), "old=1; new=2");
  store.reset();
  EXPECT_EQ(OpenCookieStore(file, StoreFile::kNamedByUser).store->CookiesFor("http://site.org/"),
            "old=1; new=2");
}

TEST_F(SqliteCookieStoreTest, AFileOfTheFirstLayoutThatCannotBeWrittenIsReadAsItIs) {
  const fs::path dir = fs::path(path()).parent_path();
  // The folders are made here because the file is written with SQLite directly, not through the
  // store.
  fs::create_directories(dir);
  MakeFirstLayoutFile(path());
  const fs::path root = fs::path(dir_.file("x")).parent_path();
  for (fs::path p = dir; p != root.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  ::chmod(path().c_str(), 0644);
  // Taken after the chmods. The upgrade must not happen, so not even a journal may appear.
  const PathState before = StateOf(path());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::string out = "cannot";
    // Only the other-user way is tried here. The child cannot write the folder, so it cannot
    // upgrade the file.
    if (MakeUnwritable(Unwritable::kOtherUser, dir)) {
      OpenedCookieStore opened = OpenCookieStore(path(), StoreFile::kNamedByUser);
      out = opened.message + "\n";
      if (opened.store) out += opened.store->CookiesFor("http://site.org/").value_or("") + "\n";
    }
    (void)!::write(report[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Reached when the process could neither change user nor take away the folder's write
  // permission.
  if (out == "cannot") GTEST_SKIP() << "this process can make no folder unwritable";
  EXPECT_EQ(out, "cookie store '" + path() +
                     "': it is read-only; its cookies are sent, new ones are kept in memory for "
                     "this run\nold=1\n");
  // Reading an old-layout file it cannot write leaves it byte for byte as it was.
  EXPECT_EQ(StateOf(path()), before);
}

TEST_F(SqliteCookieStoreTest, SendingACookieWritesItsLastUseAtMostOnceAMinute) {
  int64_t now = 1'800'000'000;
  auto store = OpenCookieStore(path(), StoreFile::kNamedByUser, [&now] { return now; }).store;
  store->SetCookie("http://site.org/", "a", "1; Max-Age=86400");
  // PRAGMA data_version changes when another connection has committed.
  sqlite3* db = nullptr;
  // A second, read-only connection. Its data_version changes only when another connection, here
  // the store, commits.
  ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto data_version = [db] {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int64_t version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
  };
  auto last_access = [&] {
    return Query(path(), "SELECT last_access FROM cookies WHERE name = CAST('a' AS BLOB)");
  };
  const int64_t set = now;
  const int64_t before = data_version();
  for (int i = 0; i < 10; ++i) {
    // Ten steps add at most kLastAccessUpdateSeconds - 1 seconds. With 60, each step is 5 s and
    // ten add 50 s, all within one interval of the write.
    now += (kLastAccessUpdateSeconds - 1) / 10;
    EXPECT_EQ(store->CookiesFor("http://site.org/"), "a=1");
  }
  // No commit came from the ten reads, and last_access still holds the time the cookie was set.
  EXPECT_EQ(data_version(), before) << "a read within the minute wrote to the file";
  EXPECT_EQ(last_access(), std::vector<std::string>{std::to_string(set)});
  // Exactly one interval after the set is enough: the next read commits and records `now`.
  now = set + kLastAccessUpdateSeconds;
  EXPECT_EQ(store->CookiesFor("http://site.org/"), "a=1");
  EXPECT_NE(data_version(), before);
  EXPECT_EQ(last_access(), std::vector<std::string>{std::to_string(now)});
  sqlite3_close(db);
}

TEST_F(SqliteCookieStoreTest, RedirectChainsThroughNewHostsKeepTheFileAtTheCap) {
  // Thirty searches, each through a chain of ten new hosts that set 180
  // lasting cookies of 100 bytes each: 54,000 cookies offered.
  auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
  // 30 × 10 × 180 = 54,000 cookies. Each host sets exactly its own cap of 180.
  for (int search = 0; search < 30; ++search) {
    for (int hop = 0; hop < 10; ++hop) {
      const std::string host =
          "http://s" + std::to_string(search) + "h" + std::to_string(hop) + ".site.org/";
      ASSERT_EQ(store->SetCookies(
                    host, Numbered("c", 0, 180, "=" + std::string(100, 'v') + "; Max-Age=86400")),
                180u);
    }
  }
  // Counted in the file itself: rows beyond kMaxCookies were deleted from the file, not only from
  // memory.
  EXPECT_EQ(Query(path(), "SELECT count(*) FROM cookies"),
            std::vector<std::string>{std::to_string(kMaxCookies)});
  // The latest hosts keep all of theirs; the earliest have none left.
  EXPECT_EQ(NamesSent(*store, "http://s29h9.site.org/").size(), 180u);
  EXPECT_EQ(NamesSent(*store, "http://s0h0.site.org/").size(), 0u);
}

TEST(DefaultCookieStorePathTest, FollowsXdgDataHome) {
  // Kept so HOME can be put back. getenv may return null, which is read as "".
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  // An absolute XDG_DATA_HOME is used as is, with vellox/cookies.sqlite below it.
  EXPECT_EQ(DefaultCookieStorePath(), "/data/home/vellox/cookies.sqlite");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  // A relative XDG_DATA_HOME is ignored, and the path falls back to HOME/.local/share.
  EXPECT_EQ(DefaultCookieStorePath(), "/home/u/.local/share/vellox/cookies.sqlite");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", home.c_str(), 1);
}

// Sets the environment variables of one case and puts the old values back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, const char*>& values) {
    // A null value unsets the variable. The old value, or nullopt when it was unset, is saved
    // first.
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // Puts each variable back as it was: set to its old text, or unset if it had none.
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DefaultCookieStorePathTest, NoAbsoluteHomeIsNoPlace) {
  // clang-format off
  struct Case {
    const char* home;
    const char* data_home;
    const char* config_home;
    const char* store;   // "" when there is no place
    // XdgConfigHome returns nullopt for no place; value_or turns that into "-".
    const char* config;  // "-" when there is no place
    const char* why;
  } cases[] = {
      {nullptr, nullptr, nullptr, "", "-", "nothing set: no place, not the current directory"},
      {"", nullptr, nullptr, "", "-", "an empty HOME"},
      {"home/u", "data", "config", "", "-", "relative paths everywhere"},
      {nullptr, "/data", "/config", "/data/vellox/cookies.sqlite", "/config", "absolute XDG_* need no HOME"},
      {"/home/u", nullptr, "", "/home/u/.local/share/vellox/cookies.sqlite", "/home/u/.config",
       "an absolute HOME"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Restored when `environment` goes out of scope at the end of each case.
    ScopedEnvironment environment(
        {{"HOME", c.home}, {"XDG_DATA_HOME", c.data_home}, {"XDG_CONFIG_HOME", c.config_home}});
    EXPECT_EQ(DefaultCookieStorePath(), c.store);
    EXPECT_EQ(platform::XdgConfigHome().value_or("-"), c.config);
  }
}

TEST(DefaultCookieStorePathTest, NoPlaceKeepsTheDefaultStoreInMemory) {
  // An empty path with kDefault stands for "no default location". The store falls back to memory
  // and says why.
  OpenedCookieStore opened = OpenCookieStore("", StoreFile::kDefault);
  ASSERT_NE(opened.store, nullptr);
  EXPECT_EQ(opened.message,
            "cookie store: there is no folder for it (HOME is unset and XDG_DATA_HOME names none); "
            "cookies are kept in memory for this run");
  EXPECT_TRUE(opened.store->SetCookie("http://site.org/", "a", "1; Max-Age=60"));
  EXPECT_EQ(opened.store->CookiesFor("http://site.org/"), "a=1");
}

// Every name in `dir` and below it.
std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> names;
  // Names relative to `dir`, hidden ones included. An empty set means nothing at all was created.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

// vellox-search run with `args` in the current directory `cwd`, with HOME and
// every XDG_* variable taken out of its environment.
struct ProgramRun {
  // The program's exit status, or 128 plus the signal number if a signal ended it.
  int exit_code = -1;
  std::string err;
};
ProgramRun RunWithoutHome(const std::string& cwd, const std::string& err_file,
                          const std::vector<std::string>& args) {
  std::vector<std::string> environment;
  // environ is the process's environment. Only HOME and the XDG_* variables are dropped, so
  // everything else reaches the program unchanged.
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
    environment.emplace_back(entry);
  }
  std::vector<char*> envp;
  // The pointers point into `environment` and `argv_text`, which stay alive until execve copies
  // them.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VELLOX_SEARCH_BINARY;
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Everything is prepared before the fork. The child only opens files, changes folder, redirects
  // and executes.
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    // 127 marks a child that failed before or at execve, distinct from the program's own codes.
    if (err < 0 || null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child's stderr went to `err_file`, which is read once the child has exited.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(err_file);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

TEST(NoHomeDirectoryTest, VelloxSearchWritesNothingAndKeepsCookiesInMemory) {
  // The roots file and stderr go to `elsewhere`, so anything in `cwd` can only have been written
  // by the program.
  TempDir cwd, elsewhere;
  fs::create_directory(cwd.file("run"));
  const std::string run_dir = cwd.file("run");
  testing::TestServer server;
  // Every path answers with a lasting cookie, which would have to be stored somewhere if the store
  // had a file.
  server.Route("*", testing::Respond(200,
                                     {"Content-Type: text/html; charset=utf-8",
                                      "Set-Cookie: lasting=1; Max-Age=600"},
                                     "<html></html>"));
  const std::string roots = elsewhere.file("test.roots");
  std::ofstream(roots) << "ResourceSiteRoot1 = " << server.url("/site1/") << "\n";
  const std::string warning =
      "vellox-search: cookie store: there is no folder for it (HOME is unset and XDG_DATA_HOME "
      "names none); cookies are kept in memory for this run\n";

  const ProgramRun run = RunWithoutHome(run_dir, elsewhere.file("err"),
                                        {"--roots", roots, "film", "--site", "1", "abc"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The warning must be first on stderr, and "cookie" must not appear again after it: one warning,
  // no further cookie problem.
  EXPECT_EQ(run.err.rfind(warning, 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("cookie", warning.size()), std::string::npos) << run.err;
  // The search made exactly one request. The test server recorded it.
  EXPECT_EQ(server.requests().size(), 1u);
  // No cookie file and no folder were made in the current directory, which stands in for a missing
  // home.
  EXPECT_EQ(Tree(run_dir), std::set<std::string>{});

  // A roots file where the current directory would once have stood for the
  // home directory is no user's file: it is not read.
  fs::create_directories(run_dir + "/.config/vellox");
  // A file that is no roots file. If the program read it, it would complain about it on stderr.
  std::ofstream(run_dir + "/.config/vellox/roots") << "this is no roots file\n";
  const ProgramRun again =
      RunWithoutHome(run_dir, elsewhere.file("err"), {"film", "--site", "1", "abc"});
  // Without --roots the run must not fail by reading the file in the current directory; exit 2 is
  // the outcome ruled out here.
  EXPECT_NE(again.exit_code, 2) << again.err;
  EXPECT_EQ(again.err.find("roots"), std::string::npos) << again.err;
  EXPECT_EQ(again.err.rfind(warning, 0), 0u) << again.err;
  // The second run also created nothing: only the three names this test made are there.
  EXPECT_EQ(Tree(run_dir),
            (std::set<std::string>{".config", ".config/vellox", ".config/vellox/roots"}));
}

}  // namespace
}  // namespace vellox::http
