// The SQLite cookie store under load from several processes at once, and after
// a writer is killed in the middle of its work: what a writer was told was
// stored must be there afterwards, and the file must stay sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_store.h"

namespace vellox::http {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class CookieStoreLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellox-cookie-load-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    OpenCookieStore(path(), StoreFile::kNamedByUser)
        .store;  // the file and its table exist before any race
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path() const { return (dir_ / "cookies.sqlite").string(); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// "ok" from SQLite's own consistency check of the whole file.
std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(statement) == SQLITE_ROW) {
        result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

// The cookies a request to `url` carries, by name.
std::map<std::string, std::string> CookiesByName(CookieStore& store, const std::string& url) {
  std::map<std::string, std::string> cookies;
  std::string header = store.CookiesFor(url).value_or("");
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    size_t equals = pair.find('=');
    cookies[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    start = end + 2;
  }
  return cookies;
}

// One cookie a writer was told was stored, and where a request sees it.
struct Written {
  std::string host, name, value;
};

// Hosts that share the parent domain, so writers meet in the same rows and
// the same domain lookups; enough of them that none is given more cookies than
// a domain keeps.
const char* const kHosts[] = {"a.site.org", "b.site.org", "c.site.org", "d.site.org",
                              "e.site.org", "f.site.org", "g.site.org", "h.site.org",
                              "i.site.org", "j.site.org", "k.site.org", "site.org"};
constexpr int kHostCount = sizeof kHosts / sizeof kHosts[0];

TEST_F(CookieStoreLoadTest, FourProcessesOfFourThreadsLoseNoStoredCookie) {
  constexpr int kProcesses = 4, kThreads = 4, kMostWrites = 120;
  constexpr auto kWriteFor = std::chrono::milliseconds(1500);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each process writes a ledger of the writes it was told succeeded.
      auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
      std::vector<std::vector<Written>> ledgers(kThreads);
      std::atomic<int> refused{0};
      std::vector<std::thread> threads;
      const auto deadline = Clock::now() + kWriteFor;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kMostWrites && Clock::now() < deadline; ++i) {
            const std::string host = kHosts[(p + t + i) % kHostCount];
            const std::string url = "http://" + host + "/";
            const std::string name =
                "p" + std::to_string(p) + "t" + std::to_string(t) + "n" + std::to_string(i);
            const std::string value = "v" + std::to_string(i * 7 + t);
            if (store->SetCookie(url, name, value + "; Max-Age=3600")) {
              ledgers[t].push_back({host, name, value});
            } else {
              ++refused;
            }
            // Every writer also replaces one cookie all of them share, and reads.
            store->SetCookie("http://site.org/", "shared",
                             name + "; Domain=site.org; Max-Age=3600");
            store->CookiesFor(url);
          }
        });
      }
      for (auto& thread : threads) thread.join();
      std::ofstream out(file("ledger" + std::to_string(p)));
      for (const auto& ledger : ledgers) {
        for (const Written& w : ledger) out << w.host << ' ' << w.name << ' ' << w.value << '\n';
      }
      out.close();
      ::_exit(refused == 0 && out ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer was refused or died";
  }

  auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
  std::map<std::string, std::map<std::string, std::string>> seen;
  for (const char* host : kHosts)
    seen[host] = CookiesByName(*store, std::string("http://") + host + "/");
  std::set<std::string> names;
  size_t written = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(file("ledger" + std::to_string(p)));
    Written w;
    while (in >> w.host >> w.name >> w.value) {
      ++written;
      names.insert(w.name);
      auto it = seen[w.host].find(w.name);
      ASSERT_NE(it, seen[w.host].end()) << w.name << " at " << w.host << " is lost";
      EXPECT_EQ(it->second, w.value) << w.name;
    }
  }
  EXPECT_GE(written, static_cast<size_t>(kProcesses * kThreads));
  // The shared cookie holds the name of one writer's own write, not a mix.
  for (const char* host : kHosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(names.count(seen[host]["shared"]), 1u);
  }
  EXPECT_EQ(IntegrityCheck(path()), "ok");
}

// A file as the store made it before it kept the last use of its cookies,
// holding one lasting cookie.
void MakeFirstLayoutFile(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE cookies(name BLOB NOT NULL, value BLOB NOT NULL, domain BLOB NOT NULL,"
               " path BLOB NOT NULL, expiry INTEGER NOT NULL, creation INTEGER NOT NULL,"
               " host_only INTEGER NOT NULL, secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
               " PRIMARY KEY(name, domain, path)) WITHOUT ROWID;"
               "INSERT INTO cookies VALUES(CAST('old' AS BLOB), CAST('1' AS BLOB),"
               " CAST('site.org' AS BLOB), CAST('/' AS BLOB), 4102444800, 1700000000000000,"
               " 1, 0, 0)",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(CookieStoreLoadTest, ManyProcessesOpeningOneNewStoreAtOnceAllSucceed) {
  // As when the window and a batch of command-line runs start for the first
  // time together: every one of them creates, or upgrades, the same file.
  constexpr int kRounds = 4, kProcesses = 60;
  struct Case {
    bool first_layout;  // the file exists in the first layout; else it does not exist
    const char* why;
  } cases[] = {
      {false, "a new file"},
      {true, "a file of the first layout, upgraded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      const std::string store_path =
          file((c.first_layout ? "first" : "new") + std::to_string(round) + ".sqlite");
      if (c.first_layout) MakeFirstLayoutFile(store_path);
      int start[2];
      ASSERT_EQ(::pipe(start), 0);
      std::vector<pid_t> children;
      for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ::close(start[1]);
          char byte;
          while (::read(start[0], &byte, 1) > 0) {
          }  // every process starts when the pipe closes
          OpenedCookieStore opened = OpenCookieStore(store_path, StoreFile::kNamedByUser);
          if (!opened.store || !opened.message.empty()) {
            std::fprintf(stderr, "process %d: %s\n", p, opened.message.c_str());
            ::_exit(2);
          }
          const std::string name = "p" + std::to_string(p);
          if (!opened.store->SetCookie("http://site.org/", name, "v; Max-Age=600") ||
              CookiesByName(*opened.store, "http://site.org/")[name] != "v") {
            std::fprintf(stderr, "process %d: its cookie was not kept\n", p);
            ::_exit(1);
          }
          ::_exit(0);
        }
        children.push_back(child);
      }
      ::close(start[0]);
      ::close(start[1]);
      int failed = 0;
      for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      }
      EXPECT_EQ(failed, 0);
      auto store = OpenCookieStore(store_path, StoreFile::kNamedByUser).store;
      ASSERT_NE(store, nullptr);
      const auto kept = CookiesByName(*store, "http://site.org/");
      EXPECT_EQ(kept.size(), kProcesses + (c.first_layout ? 1u : 0u));
      if (c.first_layout) {
        EXPECT_EQ(kept.count("old"), 1u);
      }
      EXPECT_EQ(IntegrityCheck(store_path), "ok");
    }
  }
}

// Reads one number per line from `fd` until `enough` have come or the pipe ends.
std::vector<int> ReadNumbers(FILE* from, size_t enough) {
  std::vector<int> numbers;
  int number = 0;
  while (numbers.size() < enough && std::fscanf(from, "%d", &number) == 1)
    numbers.push_back(number);
  return numbers;
}

// Where the killed writer puts cookie `i`: a hundred to a host, so that no
// domain holds more than it keeps.
std::string HostOf(int i) { return "h" + std::to_string(i / 100) + ".site.org"; }

TEST_F(CookieStoreLoadTest, AWriterKilledMidWriteLeavesEveryCommittedCookie) {
  // The writer reports each cookie after the store has committed it, and is
  // killed while it keeps writing; several rounds land the kill at different
  // points of a write.
  std::set<int> committed;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
      for (int i = round * 1000000;; ++i) {
        if (store->SetCookie("http://" + HostOf(i) + "/", "c" + std::to_string(i),
                             "v" + std::to_string(i) + "; Max-Age=3600")) {
          dprintf(report[1], "%d\n", i);
        }
      }
    }
    ::close(report[1]);
    FILE* from = ::fdopen(report[0], "r");
    for (int i : ReadNumbers(from, 100 + 37 * round)) committed.insert(i);
    ::kill(child, SIGKILL);
    for (int i : ReadNumbers(from, SIZE_MAX)) committed.insert(i);  // reported before the kill
    std::fclose(from);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
  }

  // A transaction that spilled pages into the log and never committed, as
  // when a writer dies holding the write lock.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path().c_str(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < 2000; ++i) {
      std::string sql =
          "INSERT INTO cookies(name, value, domain, path, expiry, creation, host_only, secure, "
          "http_only) VALUES('u" +
          std::to_string(i) + "', 'x', 'site.org', '/', 4102444800, 0, 1, 0, 0)";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(IntegrityCheck(path()), "ok");
  auto store = OpenCookieStore(path(), StoreFile::kNamedByUser).store;
  std::map<std::string, std::map<std::string, std::string>> seen;
  for (int i : committed) {
    const std::string host = HostOf(i);
    if (!seen.count(host)) seen[host] = CookiesByName(*store, "http://" + host + "/");
    auto it = seen[host].find("c" + std::to_string(i));
    ASSERT_NE(it, seen[host].end()) << "committed cookie c" << i << " is lost";
    EXPECT_EQ(it->second, "v" + std::to_string(i));
  }
  EXPECT_EQ(CookiesByName(*store, "http://site.org/").count("u0"), 0u)
      << "an uncommitted write survived";
  // And the store takes writes again: the dead writer's lock is gone.
  EXPECT_TRUE(store->SetCookie("http://site.org/", "after", "1; Max-Age=60"));
  EXPECT_EQ(CookiesByName(*store, "http://site.org/")["after"], "1");
}

}  // namespace
}  // namespace vellox::http
