#pragma once
// Our layer over SQLite for lasting cookies: one file shared by every thread
// and process of the user (the window and the command line), in WAL mode so
// readers never block the writer, with a busy time-out so that writers queue
// instead of failing. It keeps rows; which cookie goes where is decided above
// it (http/cookie_store.h). Calls on one object must be serialized by the
// caller; several objects (processes) may use one file at once, and may create
// it at once: the first makes the table, the others wait for it.
//
// The rows are indexed by domain (a request's lookup), by last access (the
// least recently used go first when the store is full) and by expiry (the
// expired are dropped). A file of the first layout, without last access, is
// brought to the current one when it is first opened for writing, rows kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vellox::platform {

// One lasting cookie as the file keeps it.
struct CookieRow {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  int64_t expiry = 0;    // Unix seconds
  int64_t creation = 0;  // microseconds
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  int64_t last_access = 0;  // Unix seconds
};

class SqliteCookieFile {
 public:
  struct Opened {
    std::unique_ptr<SqliteCookieFile> file;  // null when the path cannot be a cookie file
    // Why `file` is null, or why it is read-only ("it is a symbolic link, which
    // is not followed"); empty when it opened for reading and writing.
    std::string problem;
  };
  // The cookie file at `path`. A missing one is created, exclusively, with
  // mode 0600 (and its missing folder 0700). An existing path is opened only
  // when it is a regular file, not a symbolic link (SQLite would keep its
  // journal beside the link, and a link may lead anywhere), whose first bytes
  // are SQLite's header (or that is empty: SQLite's empty database), and whose
  // database holds no tables but this store's; all this is checked before
  // SQLite opens it, and a path refused is left exactly as it was. A file that
  // can be read but not written opens read-only.
  static Opened Open(const std::string& path);
  ~SqliteCookieFile();
  SqliteCookieFile(const SqliteCookieFile&) = delete;
  SqliteCookieFile& operator=(const SqliteCookieFile&) = delete;

  // The statement that loads one domain's rows: a search of the domain index.
  static constexpr const char* kLoadSql =
      "SELECT name, value, domain, path, expiry, creation, host_only, secure, http_only, "
      "last_access FROM cookies WHERE domain = ?1 AND expiry > ?2";

  // The rows kept under any of `domains` that expire after `now`.
  std::vector<CookieRow> Load(const std::vector<std::string>& domains, int64_t now);
  // In one transaction: removes the row of each name, domain and path in
  // `removed`, keeps each of `put` in place of the row with its name, domain
  // and path (whose creation time it takes over), and drops every row expired
  // at `now`. False, with nothing changed, when the transaction fails.
  bool Apply(const std::vector<CookieRow>& put, const std::vector<CookieRow>& removed, int64_t now);
  // In one transaction: sets the last access of the row of each name, domain
  // and path in `rows` to `now`. False when the transaction fails.
  bool Touch(const std::vector<CookieRow>& rows, int64_t now);
  // How many rows expire after `now`; 0 when they cannot be counted.
  size_t Count(int64_t now);
  // The `limit` rows expiring after `now` that were least recently used
  // (last access, then creation, earliest first).
  std::vector<CookieRow> LeastRecentlyUsed(size_t limit, int64_t now);
  // Whether Apply always fails: the file is opened read-only.
  bool read_only() const { return !writable_; }

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

  explicit SqliteCookieFile(sqlite3* db) : db_(db) {}
  enum Access {
    kReadWrite,
    kReadOnly,
    kImmutable,  // read-only, and taken never to change: no lock, no shared memory
  };
  // Connects to the file at `path`, which has been checked. On failure sets
  // `problem`, and `not_ours` when the database belongs to something else.
  static std::unique_ptr<SqliteCookieFile> Connect(const std::string& path, Access access,
                                                   std::string& problem, bool& not_ours);
  bool Prepare(bool writable, std::string& problem, bool& not_ours);
  bool SwitchToWal();
  bool UpgradeSchema();
  int SchemaVersion();
  bool Exec(const char* sql);
  Statement PrepareStatement(const char* sql);
  template <typename Change>
  bool InTransaction(Change change);

  sqlite3* db_;
  bool writable_ = false;
  Statement load_, put_, remove_, purge_, touch_, count_, least_used_;
};

}  // namespace vellox::platform
