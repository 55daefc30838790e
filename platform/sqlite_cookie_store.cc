#include "platform/sqlite_cookie_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vellox::platform {
namespace {

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_blob(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  int size = sqlite3_column_bytes(s, column);
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

}  // namespace

void SqliteCookieFile::StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

std::unique_ptr<SqliteCookieFile> SqliteCookieFile::Open(const std::string& path) {
  std::error_code ignored;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent, ignored)) {
    std::filesystem::create_directories(parent, ignored);
    ::chmod(parent.c_str(), 0700);
  }
  // The file holds session tokens: readable by its owner only.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  ::close(fd);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  auto file = std::unique_ptr<SqliteCookieFile>(new SqliteCookieFile(db));
  return file->Prepare() ? std::move(file) : nullptr;
}

SqliteCookieFile::~SqliteCookieFile() {
  load_.reset();
  put_.reset();
  remove_.reset();
  purge_.reset();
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
    while (sqlite3_step(s) == SQLITE_ROW) {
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
      out.push_back(std::move(row));
    }
    sqlite3_reset(s);
  }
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

bool SqliteCookieFile::Prepare() {
  sqlite3_busy_timeout(db_, 10000);
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") ||
      !Exec("CREATE TABLE IF NOT EXISTS cookies("
            "name BLOB NOT NULL, value BLOB NOT NULL, domain BLOB NOT NULL, path BLOB NOT NULL,"
            "expiry INTEGER NOT NULL, creation INTEGER NOT NULL, host_only INTEGER NOT NULL,"
            "secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
            "PRIMARY KEY(name, domain, path)) WITHOUT ROWID")) {
    return false;
  }
  load_ = PrepareStatement(
      "SELECT name, value, domain, path, expiry, creation, host_only, secure, http_only "
      "FROM cookies WHERE domain = ?1 AND expiry > ?2");
  put_ = PrepareStatement(
      "INSERT INTO cookies(name, value, domain, path, expiry, creation, host_only, secure, "
      "http_only) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(name, domain, path) DO UPDATE SET "
      "value = excluded.value, expiry = excluded.expiry, host_only = excluded.host_only, "
      "secure = excluded.secure, http_only = excluded.http_only");
  remove_ = PrepareStatement("DELETE FROM cookies WHERE name = ?1 AND domain = ?2 AND path = ?3");
  purge_ = PrepareStatement("DELETE FROM cookies WHERE expiry <= ?1");
  return load_ && put_ && remove_ && purge_;
}

bool SqliteCookieFile::Exec(const char* sql) {
  // Another process may hold the file while it switches to WAL.
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteCookieFile::Statement SqliteCookieFile::PrepareStatement(const char* sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  return Statement(s);
}

template <typename Change>
bool SqliteCookieFile::InTransaction(Change change) {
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
