#include "http/cookie_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "http/cookie_rules.h"
#include "platform/sqlite_cookie_store.h"

namespace vellox::http {
namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Creation times order cookies; within a process they never repeat.
int64_t NextCreationMicros() {
  static std::atomic<int64_t> last{0};
  int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t previous = last.load();
  while (!last.compare_exchange_weak(previous, std::max(now, previous + 1))) {
  }
  return std::max(now, previous + 1);
}

bool SameKey(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// Where cookies are kept. Calls are serialized by the store.
class CookieBackend {
 public:
  virtual ~CookieBackend() = default;
  // The unexpired cookies kept under any of `domains`.
  virtual std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) = 0;
  // Keeps `cookie` in place of the one with its name, domain and path, whose
  // creation time it takes over.
  virtual bool Put(const Cookie& cookie) = 0;
  virtual bool Remove(const Cookie& key) = 0;
};

class MemoryBackend : public CookieBackend {
 public:
  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    std::erase_if(cookies_, [&](const Cookie& c) { return c.ExpiredAt(now); });
    std::vector<Cookie> out;
    for (const Cookie& c : cookies_) {
      if (std::find(domains.begin(), domains.end(), c.domain) != domains.end()) out.push_back(c);
    }
    return out;
  }
  bool Put(const Cookie& cookie) override {
    for (Cookie& c : cookies_) {
      if (SameKey(c, cookie)) {
        int64_t creation = c.creation;
        c = cookie;
        c.creation = creation;
        return true;
      }
    }
    cookies_.push_back(cookie);
    return true;
  }
  bool Remove(const Cookie& key) override {
    std::erase_if(cookies_, [&](const Cookie& c) { return SameKey(c, key); });
    return true;
  }

 private:
  std::vector<Cookie> cookies_;
};

// Lasting cookies in the user's SQLite file.
class SqliteBackend : public CookieBackend {
 public:
  explicit SqliteBackend(std::unique_ptr<platform::SqliteCookieFile> file)
      : file_(std::move(file)) {}

  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    std::vector<Cookie> out;
    for (platform::CookieRow& row : file_->Load(domains, now)) {
      Cookie c;
      c.name = std::move(row.name);
      c.value = std::move(row.value);
      c.domain = std::move(row.domain);
      c.path = std::move(row.path);
      c.persistent = true;
      c.expiry = row.expiry;
      c.creation = row.creation;
      c.host_only = row.host_only;
      c.secure = row.secure;
      c.http_only = row.http_only;
      out.push_back(std::move(c));
    }
    return out;
  }
  bool Put(const Cookie& cookie) override {
    const platform::CookieRow row{cookie.name,      cookie.value,  cookie.domain,
                                  cookie.path,      cookie.expiry, cookie.creation,
                                  cookie.host_only, cookie.secure, cookie.http_only};
    return file_->Put(row, NowSeconds());
  }
  bool Remove(const Cookie& key) override { return file_->Remove(key.name, key.domain, key.path); }

 private:
  std::unique_ptr<platform::SqliteCookieFile> file_;
};

// Session cookies in memory, persistent ones in `persistent`; the RFC 6265
// rules on top.
class RuleStore : public CookieStore {
 public:
  explicit RuleStore(std::unique_ptr<CookieBackend> persistent)
      : persistent_(std::move(persistent)) {}

  std::optional<std::string> CookiesFor(std::string_view url) override {
    auto to = ParseCookieUrl(url);
    if (!to) return std::nullopt;
    const int64_t now = NowSeconds();
    std::vector<std::string> domains = DomainCandidates(to->host);
    std::lock_guard lock(mutex_);
    std::vector<Cookie> matching;
    for (CookieBackend* backend : {static_cast<CookieBackend*>(&session_), persistent_.get()}) {
      for (Cookie& c : backend->Load(domains, now)) {
        if (CookieMatches(c, *to, now)) matching.push_back(std::move(c));
      }
    }
    if (matching.empty()) return std::nullopt;
    return SerializeCookies(std::move(matching));
  }

  bool SetCookie(std::string_view url, std::string_view name, std::string_view data) override {
    auto from = ParseCookieUrl(url);
    if (!from) return false;
    // The store is handed a line split at its first "="; put it together again
    // so that one parser sees every cookie as it was sent. A nameless cookie
    // keeps its "=": "==x" is the value "=x", not a cookie named "=x".
    std::string line = std::string(name) + "=" + std::string(data);
    const int64_t now = NowSeconds();
    auto cookie = ParseSetCookie(*from, line, now);
    if (!cookie) return false;

    std::lock_guard lock(mutex_);
    std::vector<std::string> domains = DomainCandidates(cookie->domain);
    std::optional<Cookie> old;
    for (CookieBackend* backend : {static_cast<CookieBackend*>(&session_), persistent_.get()}) {
      for (const Cookie& c : backend->Load(domains, now)) {
        // RFC 6265bis 5.7 step 15: plain http may not shadow a Secure cookie.
        if (!from->secure && c.secure && c.name == cookie->name &&
            (DomainMatch(c.domain, cookie->domain) || DomainMatch(cookie->domain, c.domain)) &&
            PathMatch(cookie->path, c.path)) {
          return false;
        }
        if (SameKey(c, *cookie)) old = c;
      }
    }
    if (cookie->ExpiredAt(now)) {
      session_.Remove(*cookie);
      return persistent_->Remove(*cookie);
    }
    cookie->creation = old ? old->creation : NextCreationMicros();
    CookieBackend& keep = cookie->persistent ? *persistent_ : session_;
    CookieBackend& drop = cookie->persistent ? static_cast<CookieBackend&>(session_) : *persistent_;
    if (old && old->persistent != cookie->persistent) drop.Remove(*cookie);
    return keep.Put(*cookie);
  }

 private:
  std::mutex mutex_;
  MemoryBackend session_;
  std::unique_ptr<CookieBackend> persistent_;
};

}  // namespace

std::string DefaultCookieStorePath() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data_home && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : ".") + "/.local/share";
  }
  return base + "/vellox/cookies.sqlite";
}

std::unique_ptr<CookieStore> OpenCookieStore(const std::string& path) {
  std::unique_ptr<CookieBackend> persistent;
  if (auto file = platform::SqliteCookieFile::Open(path)) {
    persistent = std::make_unique<SqliteBackend>(std::move(file));
  } else {
    persistent = std::make_unique<MemoryBackend>();
  }
  return std::make_unique<RuleStore>(std::move(persistent));
}

std::unique_ptr<CookieStore> NewMemoryCookieStore() {
  return std::make_unique<RuleStore>(std::make_unique<MemoryBackend>());
}

}  // namespace vellox::http
