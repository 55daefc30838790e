#include "platform/sqlite_cookie_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vellox::platform {
namespace {

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_blob(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The first 16 bytes of every SQLite database file.
constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

std::string Reason(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  int size = sqlite3_column_bytes(s, column);
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// A row as kLoadSql and the other loads select it.
CookieRow ReadRow(sqlite3_stmt* s) {
  CookieRow row;
  row.name = ColumnText(s, 0);
  row.value = ColumnText(s, 1);
  row.domain = ColumnText(s, 2);
  row.path = ColumnText(s, 3);
  row.expiry = sqlite3_column_int64(s, 4);
  row.creation = sqlite3_column_int64(s, 5);
  row.host_only = sqlite3_column_int(s, 6) != 0;
  row.secure = sqlite3_column_int(s, 7) != 0;
  row.http_only = sqlite3_column_int(s, 8) != 0;
  row.last_access = sqlite3_column_int64(s, 9);
  return row;
}

// Writers queue this long for each other before a write fails.
constexpr int kBusyTimeoutMs = 10000;
constexpr int kWritableAttempts = 4;

// The layout's version, kept in the file's user_version: 0 is the first
// layout (no last_access column, no index but the key), 1 the current one.
constexpr int kSchemaVersion = 1;

// The first layout's columns: a file whose cookies table cannot give them
// belongs to another program.
constexpr const char* kFirstLayoutSql =
    "SELECT name, value, domain, path, expiry, creation, host_only, secure, http_only "
    "FROM cookies LIMIT 0";
// kLoadSql on a file of the first layout that cannot be upgraded (read-only):
// the creation time stands in for the last access.
constexpr const char* kLoadFirstLayoutSql =
    "SELECT name, value, domain, path, expiry, creation, host_only, secure, http_only, "
    "creation / 1000000 FROM cookies WHERE domain = ?1 AND expiry > ?2";
constexpr const char* kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS cookies("
    "name BLOB NOT NULL, value BLOB NOT NULL, domain BLOB NOT NULL, path BLOB NOT NULL,"
    "expiry INTEGER NOT NULL, creation INTEGER NOT NULL, host_only INTEGER NOT NULL,"
    "secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
    "last_access INTEGER NOT NULL DEFAULT 0,"
    "PRIMARY KEY(name, domain, path)) WITHOUT ROWID";
// From the first layout: the rows' creation time is the best guess of their
// last access.
constexpr const char* kAddLastAccessSql =
    "ALTER TABLE cookies ADD COLUMN last_access INTEGER NOT NULL DEFAULT 0";
constexpr const char* kGuessLastAccessSql = "UPDATE cookies SET last_access = creation / 1000000";
constexpr const char* kCreateIndexesSql =
    "CREATE INDEX IF NOT EXISTS cookies_domain ON cookies(domain, expiry);"
    "CREATE INDEX IF NOT EXISTS cookies_last_access ON cookies(last_access, creation);"
    "CREATE INDEX IF NOT EXISTS cookies_expiry ON cookies(expiry);"
    "PRAGMA user_version = 1";

bool IsOurIndex(const std::string& name) {
  return name == "cookies_domain" || name == "cookies_last_access" || name == "cookies_expiry";
}

}  // namespace

void SqliteCookieFile::StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

SqliteCookieFile::Opened SqliteCookieFile::Open(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return {nullptr, Reason("it cannot be reached", errno)};
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent, ignored)) {
      std::filesystem::create_directories(parent, ignored);
      ::chmod(parent.c_str(), 0700);
    }
    // The file holds session tokens: readable by its owner only.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
      std::string problem;
      bool not_ours = false;
      auto file = Connect(path, kReadWrite, problem, not_ours);
      return {std::move(file), std::move(problem)};
    }
    // Made by someone else meanwhile: then it is checked as any existing path.
    if (errno != EEXIST) return {nullptr, Reason("it cannot be created", errno)};
    if (::lstat(path.c_str(), &info) != 0) return {nullptr, Reason("it cannot be reached", errno)};
  }
  if (S_ISLNK(info.st_mode)) return {nullptr, "it is a symbolic link, which is not followed"};
  if (S_ISDIR(info.st_mode)) return {nullptr, "it is a directory"};
  if (!S_ISREG(info.st_mode)) return {nullptr, "it is not a regular file"};

  // Its first bytes, through a descriptor that follows no link and is checked
  // again: what SQLite opens is what was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return {nullptr, errno == ELOOP ? "it is a symbolic link, which is not followed"
                                    : Reason("it cannot be read", errno)};
  }
  char header[sizeof kSqliteHeader] = {};
  size_t got = 0;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  while (regular && got < sizeof header) {
    const ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!regular) return {nullptr, "it is not a regular file"};
  if (got != 0 && (got != sizeof header || std::memcmp(header, kSqliteHeader, got) != 0)) {
    return {nullptr, "it is not an SQLite database"};
  }

  // Opened for writing and closed at once, a file is not changed: this only
  // asks whether it may be written.
  bool writable = false;
  std::string read_only = "it is read-only";
  const int probe = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) {
    writable = true;
    ::close(probe);
  } else if (errno == EROFS) {
    read_only = "it is on a read-only file system";
  } else if (errno != EACCES && errno != EPERM) {
    read_only = Reason("it cannot be written", errno);
  }

  std::string problem;
  bool not_ours = false;
  if (writable) {
    // Many processes making the same new file at once can find it locked
    // beyond what the busy handler waits through (a journal-mode switch or
    // the first schema under way): a writable file is tried a few more times
    // before it is taken as one that cannot be written.
    for (int attempt = 0; attempt < kWritableAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
      if (auto file = Connect(path, kReadWrite, problem, not_ours)) return {std::move(file), ""};
      if (not_ours) return {nullptr, std::move(problem)};
    }
    // It cannot be written after all (its folder may refuse SQLite's journal).
    read_only = std::move(problem);
  }
  if (auto file = Connect(path, kReadOnly, problem, not_ours)) return {std::move(file), read_only};
  if (not_ours) return {nullptr, std::move(problem)};
  // A database in WAL mode is read through a shared-memory file beside it,
  // which a read-only folder cannot hold: read it as a file nothing changes.
  if (auto file = Connect(path, kImmutable, problem, not_ours)) return {std::move(file), read_only};
  return {nullptr, std::move(problem)};
}

std::unique_ptr<SqliteCookieFile> SqliteCookieFile::Connect(const std::string& path, Access access,
                                                            std::string& problem, bool& not_ours) {
  std::string name = path;
  int flags = access == kReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (access == kImmutable) {
    name = path.starts_with("/") ? "file://" : "file:";
    for (char c : path) {
      if (c == '%' || c == '?' || c == '#') {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
        name += escaped;
      } else {
        name += c;
      }
    }
    name += "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    problem = std::string("it cannot be opened (") + sqlite3_errmsg(db) + ")";
    sqlite3_close(db);
    return nullptr;
  }
  auto file = std::unique_ptr<SqliteCookieFile>(new SqliteCookieFile(db));
  if (!file->Prepare(access == kReadWrite, problem, not_ours)) return nullptr;
  return file;
}

SqliteCookieFile::~SqliteCookieFile() {
  for (Statement* s : {&load_, &put_, &remove_, &purge_, &touch_, &count_, &least_used_}) {
    s->reset();
  }
  sqlite3_close(db_);
}

std::vector<CookieRow> SqliteCookieFile::Load(const std::vector<std::string>& domains,
                                              int64_t now) {
  std::vector<CookieRow> out;
  for (const std::string& domain : domains) {
    sqlite3_stmt* s = load_.get();
    sqlite3_reset(s);
    BindText(s, 1, domain);
    sqlite3_bind_int64(s, 2, now);
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(ReadRow(s));
    sqlite3_reset(s);
  }
  return out;
}

bool SqliteCookieFile::Touch(const std::vector<CookieRow>& rows, int64_t now) {
  return InTransaction([&] {
    for (const CookieRow& row : rows) {
      sqlite3_stmt* s = touch_.get();
      sqlite3_reset(s);
      BindText(s, 1, row.name);
      BindText(s, 2, row.domain);
      BindText(s, 3, row.path);
      sqlite3_bind_int64(s, 4, now);
      const bool ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
      if (!ok) return false;
    }
    return true;
  });
}

size_t SqliteCookieFile::Count(int64_t now) {
  if (!count_) return 0;
  sqlite3_stmt* s = count_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, now);
  const size_t count =
      sqlite3_step(s) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(s, 0)) : 0;
  sqlite3_reset(s);
  return count;
}

std::vector<CookieRow> SqliteCookieFile::LeastRecentlyUsed(size_t limit, int64_t now) {
  std::vector<CookieRow> out;
  if (!least_used_) return out;
  sqlite3_stmt* s = least_used_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, static_cast<int64_t>(limit));
  sqlite3_bind_int64(s, 2, now);
  while (sqlite3_step(s) == SQLITE_ROW) out.push_back(ReadRow(s));
  sqlite3_reset(s);
  return out;
}

bool SqliteCookieFile::Apply(const std::vector<CookieRow>& put,
                             const std::vector<CookieRow>& removed, int64_t now) {
  return InTransaction([&] {
    for (const CookieRow& row : removed) {
      sqlite3_stmt* s = remove_.get();
      sqlite3_reset(s);
      BindText(s, 1, row.name);
      BindText(s, 2, row.domain);
      BindText(s, 3, row.path);
      const bool ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
      if (!ok) return false;
    }
    for (const CookieRow& row : put) {
      sqlite3_stmt* s = put_.get();
      sqlite3_reset(s);
      BindText(s, 1, row.name);
      BindText(s, 2, row.value);
      BindText(s, 3, row.domain);
      BindText(s, 4, row.path);
      sqlite3_bind_int64(s, 5, row.expiry);
      sqlite3_bind_int64(s, 6, row.creation);
      sqlite3_bind_int(s, 7, row.host_only);
      sqlite3_bind_int(s, 8, row.secure);
      sqlite3_bind_int(s, 9, row.http_only);
      sqlite3_bind_int64(s, 10, row.last_access);
      const bool ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
      if (!ok) return false;
    }
    sqlite3_stmt* s = purge_.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, now);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
  });
}

bool SqliteCookieFile::Prepare(bool writable, std::string& problem, bool& not_ours) {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Whose database it is, asked before anything is written to it.
  Statement tables = PrepareStatement(
      "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  bool has_table = false;
  int step = tables ? sqlite3_step(tables.get()) : sqlite3_errcode(db_);
  for (; step == SQLITE_ROW; step = sqlite3_step(tables.get())) {
    const std::string type = ColumnText(tables.get(), 0);
    const std::string name = ColumnText(tables.get(), 1);
    const bool table = type == "table" && name == "cookies";
    if (!table && !(type == "index" && IsOurIndex(name))) {
      not_ours = true;
      problem = "it is the database of another program";
      return false;
    }
    has_table = has_table || table;
  }
  if (step != SQLITE_DONE) {
    not_ours = step == SQLITE_NOTADB;
    problem = not_ours ? "it is not an SQLite database"
                       : std::string("it cannot be read (") + sqlite3_errmsg(db_) + ")";
    return false;
  }
  tables.reset();
  if (has_table && !PrepareStatement(kFirstLayoutSql)) {
    not_ours = true;
    problem = "it is the database of another program";
    return false;
  }

  if (!writable) {
    if (!has_table) {
      problem = "it is read-only and holds no cookie table";
      return false;
    }
    load_ = PrepareStatement(kLoadSql);
    if (!load_) load_ = PrepareStatement(kLoadFirstLayoutSql);
    if (load_) return true;
    problem = std::string("it cannot be read (") + sqlite3_errmsg(db_) + ")";
    return false;
  }

  writable_ = true;
  if (SwitchToWal() && Exec("PRAGMA synchronous=NORMAL") && UpgradeSchema()) {
    load_ = PrepareStatement(kLoadSql);
    put_ = PrepareStatement(
        "INSERT INTO cookies(name, value, domain, path, expiry, creation, host_only, secure, "
        "http_only, last_access) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(name, domain, path) DO UPDATE "
        "SET value = excluded.value, expiry = excluded.expiry, host_only = excluded.host_only, "
        "secure = excluded.secure, http_only = excluded.http_only, "
        "last_access = excluded.last_access");
    remove_ = PrepareStatement("DELETE FROM cookies WHERE name = ?1 AND domain = ?2 AND path = ?3");
    purge_ = PrepareStatement("DELETE FROM cookies WHERE expiry <= ?1");
    touch_ = PrepareStatement(
        "UPDATE cookies SET last_access = ?4 "
        "WHERE name = ?1 AND domain = ?2 AND path = ?3 AND last_access < ?4");
    count_ = PrepareStatement("SELECT count(*) FROM cookies WHERE expiry > ?1");
    least_used_ = PrepareStatement(
        "SELECT name, value, domain, path, expiry, creation, host_only, secure, http_only, "
        "last_access FROM cookies WHERE expiry > ?2 ORDER BY last_access, creation LIMIT ?1");
    if (load_ && put_ && remove_ && purge_ && touch_ && count_ && least_used_) return true;
  }
  writable_ = false;
  problem = std::string("it cannot be written (") + sqlite3_errmsg(db_) + ")";
  return false;
}

bool SqliteCookieFile::SwitchToWal() {
  // Another process may be switching the same new file at this moment. While
  // it holds the file, SQLite answers the switch with the mode the file has
  // now instead of an error: asked again until the busy time-out, and a file
  // the other has switched meanwhile is as good.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    bool locked = false;
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA journal_mode"}) {
      Statement mode = PrepareStatement(sql);
      const int step = mode ? sqlite3_step(mode.get()) : sqlite3_errcode(db_);
      if (step == SQLITE_ROW && ColumnText(mode.get(), 0) == "wal") return true;
      locked = locked || step == SQLITE_ROW || step == SQLITE_BUSY || step == SQLITE_LOCKED;
    }
    if (!locked || std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int SqliteCookieFile::SchemaVersion() {
  Statement version = PrepareStatement("PRAGMA user_version");
  if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(version.get(), 0);
}

bool SqliteCookieFile::UpgradeSchema() {
  // A file of the current layout is opened without taking the write lock.
  if (SchemaVersion() >= kSchemaVersion) return true;
  // Made or upgraded under the write lock (BEGIN IMMEDIATE, which waits through
  // the busy handler): of several processes opening a new file at once, the
  // first makes the table and the others find it made.
  return InTransaction([&] {
    const int version = SchemaVersion();
    if (version < 0) return false;
    if (version >= kSchemaVersion) return true;
    if (Statement first = PrepareStatement(kFirstLayoutSql)) {
      first.reset();
      if (!PrepareStatement("SELECT last_access FROM cookies LIMIT 0") &&
          (!Exec(kAddLastAccessSql) || !Exec(kGuessLastAccessSql))) {
        return false;
      }
    } else if (!Exec(kCreateTableSql)) {
      return false;
    }
    return Exec(kCreateIndexesSql);
  });
}

bool SqliteCookieFile::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteCookieFile::Statement SqliteCookieFile::PrepareStatement(const char* sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  return Statement(s);
}

template <typename Change>
bool SqliteCookieFile::InTransaction(Change change) {
  if (read_only()) return false;
  // IMMEDIATE takes the write lock up front, so the busy time-out applies and
  // a concurrent writer waits instead of failing later.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  if (!change()) {
    Exec("ROLLBACK");
    return false;
  }
  if (!Exec("COMMIT")) {
    Exec("ROLLBACK");
    return false;
  }
  return true;
}

}  // namespace vellox::platform
