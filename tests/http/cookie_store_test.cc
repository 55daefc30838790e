// One suite for both stores, the web-platform cookie cases, and what only the
// SQLite file does: persistence, sharing between processes, its mode.
#include "http/cookie_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace vellox::http {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vellox-cookies-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

enum class Kind { kMemory, kSqlite };

class CookieStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<CookieStore> NewStore() {
    // A fresh file for every store, so that cases never see each other's cookies.
    return GetParam() == Kind::kMemory
               ? NewMemoryCookieStore()
               : OpenCookieStore(dir_.file("cookies" + std::to_string(++files_) + ".sqlite"));
  }
  TempDir dir_;
  int files_ = 0;
};

// Sets each Set-Cookie value of a response from `from`, split at its first
// "=" as the request operations hand it over.
void Receive(CookieStore& store, const std::string& from, const std::vector<std::string>& lines) {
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
  return store.CookiesFor(url).value_or("");
}

TEST_P(CookieStoreTest, MatchingAndExpiry) {
  // clang-format off
  struct Case {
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
    SCOPED_TRACE(c.why);
    auto store = NewStore();
    Receive(*store, c.from, c.set);
    EXPECT_EQ(Header(*store, c.to), c.expected);
  }
}

TEST_P(CookieStoreTest, OneCookieOfANamePerRequest) {
  // clang-format off
  struct Case {
    std::vector<std::vector<std::string>> responses;  // one SetCookies call each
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
    for (const auto& response : c.responses) store->SetCookies(c.from, response);
    const std::string expected = c.expected ? c.expected : "a=1; b=" + std::string(4095, 'v');
    EXPECT_EQ(Header(*store, c.to), expected);
  }
}

// The names of the cookies a request carries, in order.
std::vector<std::string> NamesSent(CookieStore& store, const std::string& url) {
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

std::vector<std::string> Numbered(const std::string& prefix, int from, int to,
                                  const std::string& data = "=v") {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(prefix + std::to_string(i) + data);
  return lines;
}

std::vector<std::string> Names(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const std::string& line : lines) names.push_back(line.substr(0, line.find('=')));
  return names;
}

TEST_P(CookieStoreTest, ADomainKeepsItsLatest180Cookies) {
  {
    SCOPED_TRACE("one response of 7,500 cookies: the last 180 stay");
    auto store = NewStore();
    EXPECT_EQ(store->SetCookies("http://site.org/", Numbered("c", 0, 7500)), 7500u);
    EXPECT_EQ(NamesSent(*store, "http://site.org/"), Names(Numbered("c", 7320, 7500)));
  }
  {
    SCOPED_TRACE("lasting and session cookies count together");
    auto store = NewStore();
    store->SetCookies("http://site.org/", Numbered("l", 0, 100, "=v; Max-Age=600"));
    store->SetCookies("http://site.org/", Numbered("s", 0, 100));
    std::vector<std::string> expected = Names(Numbered("l", 20, 100));
    for (const std::string& name : Names(Numbered("s", 0, 100))) expected.push_back(name);
    EXPECT_EQ(NamesSent(*store, "http://site.org/"), expected);
  }
  {
    SCOPED_TRACE("a cookie set again keeps its creation time, and goes first");
    auto store = NewStore();
    store->SetCookie("http://site.org/", "a", "1");
    store->SetCookies("http://site.org/", Numbered("o", 0, 179));
    store->SetCookie("http://site.org/", "a", "2");
    EXPECT_EQ(NamesSent(*store, "http://site.org/").size(), 180u);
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

TEST_P(CookieStoreTest, RefusesWhatIsNoAddress) {
  auto store = NewStore();
  EXPECT_FALSE(store->SetCookie("ftp://site.org/", "a", "1"));
  EXPECT_FALSE(store->SetCookie("site.org", "a", "1"));
  EXPECT_EQ(store->CookiesFor("site.org"), std::nullopt);
  EXPECT_EQ(store->CookiesFor("http://site.org/"), std::nullopt);
}

TEST_P(CookieStoreTest, ThreadsWritingAtOnceLoseNothing) {
  auto store = NewStore();
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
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
  const fs::path dir = fs::path(VELLOX_TESTDATA_DIR) / "wpt-cookies";
  ASSERT_TRUE(fs::exists(dir)) << dir;
  int run = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    const bool secure = entry.path().filename() == "attributes_secure.json";
    const std::string origin = secure ? "https://web-platform.test" : "http://web-platform.test";
    nlohmann::json cases = nlohmann::json::parse(std::ifstream(entry.path()));
    for (const auto& c : cases) {
      const std::string name = c.at("name");
      SCOPED_TRACE(entry.path().filename().string() + ": " + name);
      if (skipped.count(name)) continue;
      std::vector<std::string> lines;
      if (c.at("cookie").is_array()) {
        for (const auto& line : c.at("cookie")) lines.push_back(line);
      } else {
        lines.push_back(c.at("cookie"));
      }
      auto store = NewStore();
      Receive(*store, origin + "/cookie-set", lines);
      const bool default_path = c.value("defaultPath", true);
      EXPECT_EQ(Header(*store, origin + (default_path ? "/cookie-echo" : "/cookies/attributes")),
                c.at("expected").get<std::string>());
      ++run;
    }
  }
  EXPECT_EQ(run + static_cast<int>(skipped.size()), 166);
}

INSTANTIATE_TEST_SUITE_P(Stores, CookieStoreTest, ::testing::Values(Kind::kMemory, Kind::kSqlite),
                         [](const auto& info) {
                           return info.param == Kind::kMemory ? "Memory" : "Sqlite";
                         });

class SqliteCookieStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("data/vellox/cookies.sqlite"); }
  TempDir dir_;
};

// Runs `body` in a child process and waits for it.
void InChildProcess(const std::function<void()>& body) {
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
  InChildProcess([&] {
    auto store = OpenCookieStore(path());
    store->SetCookie("http://site.org/", "lasting", "1; Max-Age=600");
    store->SetCookie("http://site.org/", "session", "2");
  });
  auto store = OpenCookieStore(path());
  EXPECT_EQ(store->CookiesFor("http://site.org/"), "lasting=1");
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SqliteCookieStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  auto write = [&](const std::string& prefix) {
    auto store = OpenCookieStore(path());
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
  OpenCookieStore(path());  // creates the file and its table before the race
  pid_t child = ::fork();
  if (child == 0) {
    write("child");
    ::_exit(0);
  }
  write("parent");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string header = OpenCookieStore(path())->CookiesFor("http://site.org/").value_or("");
  EXPECT_EQ(std::count(header.begin(), header.end(), '='), 4 * kEach);
}

TEST_F(SqliteCookieStoreTest, AnUnopenableFileFallsBackToMemory) {
  auto store = OpenCookieStore("/proc/vellox-no-such-dir/cookies.sqlite");
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->SetCookie("http://site.org/", "a", "1; Max-Age=60"));
  EXPECT_EQ(store->CookiesFor("http://site.org/"), "a=1");
}

TEST(DefaultCookieStorePathTest, FollowsXdgDataHome) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(DefaultCookieStorePath(), "/data/home/vellox/cookies.sqlite");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DefaultCookieStorePath(), "/home/u/.local/share/vellox/cookies.sqlite");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace vellox::http
