#include "http/cookie_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/cookie_rules.h"
#include "platform/sqlite_cookie_store.h"
#include "platform/xdg_base_dirs.h"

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

// A cookie's identity: its domain, name and path (RFC 6265 5.3 step 11).
// Neither part holds a zero byte: a Set-Cookie line ends at one.
std::string Key(const Cookie& c) { return c.domain + '\0' + c.name + '\0' + c.path; }

platform::CookieRow ToRow(const Cookie& c) {
  return {c.name,     c.value,     c.domain, c.path,     c.expiry,
          c.creation, c.host_only, c.secure, c.http_only};
}

Cookie FromRow(platform::CookieRow row) {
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
  return c;
}

// Where cookies are kept. Calls are serialized by the store.
class CookieBackend {
 public:
  virtual ~CookieBackend() = default;
  // The unexpired cookies kept under any of `domains`.
  virtual std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) = 0;
  // In one step: removes the cookie keyed like each of `removed` and keeps each
  // of `put` in place of the one with its key. False, with nothing changed,
  // when that fails.
  virtual bool Apply(const std::vector<Cookie>& put, const std::vector<Cookie>& removed,
                     int64_t now) = 0;
};

class MemoryBackend : public CookieBackend {
 public:
  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    std::vector<Cookie> out;
    for (const std::string& domain : domains) {
      auto found = domains_.find(domain);
      if (found == domains_.end()) continue;
      std::erase_if(found->second, [&](const auto& entry) { return entry.second.ExpiredAt(now); });
      for (const auto& [key, cookie] : found->second) out.push_back(cookie);
      if (found->second.empty()) domains_.erase(found);
    }
    return out;
  }
  bool Apply(const std::vector<Cookie>& put, const std::vector<Cookie>& removed, int64_t) override {
    for (const Cookie& c : removed) {
      auto found = domains_.find(c.domain);
      if (found == domains_.end()) continue;
      found->second.erase(Key(c));
      if (found->second.empty()) domains_.erase(found);
    }
    for (const Cookie& c : put) domains_[c.domain][Key(c)] = c;
    return true;
  }

 private:
  // Domain -> key -> cookie.
  std::unordered_map<std::string, std::unordered_map<std::string, Cookie>> domains_;
};

// Lasting cookies in the user's SQLite file.
class SqliteBackend : public CookieBackend {
 public:
  explicit SqliteBackend(std::unique_ptr<platform::SqliteCookieFile> file)
      : file_(std::move(file)) {}

  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    std::vector<Cookie> out;
    for (platform::CookieRow& row : file_->Load(domains, now)) out.push_back(FromRow(row));
    return out;
  }
  bool Apply(const std::vector<Cookie>& put, const std::vector<Cookie>& removed,
             int64_t now) override {
    std::vector<platform::CookieRow> put_rows, removed_rows;
    for (const Cookie& c : put) put_rows.push_back(ToRow(c));
    for (const Cookie& c : removed) removed_rows.push_back(ToRow(c));
    return file_->Apply(put_rows, removed_rows, now);
  }

 private:
  std::unique_ptr<platform::SqliteCookieFile> file_;
};

// A file that can be read but not written: each domain's rows are read from
// it once, and from then on kept, and changed, in memory.
class ReadOnlyFileBackend : public CookieBackend {
 public:
  explicit ReadOnlyFileBackend(std::unique_ptr<platform::SqliteCookieFile> file)
      : file_(std::move(file)) {}

  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    Import(domains, now);
    return memory_.Load(domains, now);
  }
  bool Apply(const std::vector<Cookie>& put, const std::vector<Cookie>& removed,
             int64_t now) override {
    std::vector<std::string> domains;
    for (const auto* cookies : {&put, &removed}) {
      for (const Cookie& c : *cookies) domains.push_back(c.domain);
    }
    Import(domains, now);
    return memory_.Apply(put, removed, now);
  }

 private:
  void Import(const std::vector<std::string>& domains, int64_t now) {
    for (const std::string& domain : domains) {
      if (!imported_.insert(domain).second) continue;
      std::vector<Cookie> rows;
      for (platform::CookieRow& row : file_->Load({domain}, now)) rows.push_back(FromRow(row));
      memory_.Apply(rows, {}, now);
    }
  }

  std::unique_ptr<platform::SqliteCookieFile> file_;
  MemoryBackend memory_;
  std::unordered_set<std::string> imported_;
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

  size_t SetCookies(std::string_view url, const std::vector<std::string>& lines) override {
    auto from = ParseCookieUrl(url);
    if (!from) return 0;
    const int64_t now = NowSeconds();
    std::vector<Cookie> received;
    for (const std::string& line : lines) {
      if (auto cookie = ParseSetCookie(*from, line, now)) received.push_back(std::move(*cookie));
    }
    if (received.empty()) return 0;

    std::lock_guard lock(mutex_);
    // Every domain a cookie from this host may name is one of these: the
    // cookies kept under them are loaded once and changed in memory.
    enum class Kept { kNowhere, kSession, kPersistent };
    struct Entry {
      Cookie cookie;
      Kept was = Kept::kNowhere;
      bool live = false;
      bool changed = false;
    };
    std::unordered_map<std::string, Entry> entries;
    std::vector<Cookie> secure;
    for (Kept where : {Kept::kSession, Kept::kPersistent}) {
      CookieBackend& backend = where == Kept::kSession ? session_ : *persistent_;
      for (Cookie& c : backend.Load(DomainCandidates(from->host), now)) {
        if (c.secure) secure.push_back(c);
        std::string key = Key(c);
        entries[std::move(key)] = Entry{std::move(c), where, true, false};
      }
    }

    size_t taken = 0;
    for (Cookie& cookie : received) {
      // RFC 6265bis 5.7 step 15: plain http may not shadow a Secure cookie.
      // Such a request sets no Secure cookie itself, so the ones loaded are all.
      if (!from->secure && std::any_of(secure.begin(), secure.end(), [&](const Cookie& c) {
            return c.name == cookie.name &&
                   (DomainMatch(c.domain, cookie.domain) || DomainMatch(cookie.domain, c.domain)) &&
                   PathMatch(cookie.path, c.path);
          })) {
        continue;
      }
      ++taken;
      Entry& entry = entries[Key(cookie)];
      if (cookie.ExpiredAt(now)) {
        entry.live = false;
        continue;
      }
      // A cookie set again keeps its creation time (RFC 6265 5.3 step 11).
      cookie.creation = entry.live ? entry.cookie.creation : NextCreationMicros();
      entry.cookie = std::move(cookie);
      entry.live = entry.changed = true;
    }
    if (taken == 0) return 0;
    EvictBeyondTheCap(entries);

    std::vector<Cookie> put[2], removed[2];  // [0] session, [1] persistent
    for (auto& [key, entry] : entries) {
      const int was = entry.was == Kept::kPersistent ? 1 : 0;
      if (!entry.live) {
        if (entry.was != Kept::kNowhere) removed[was].push_back(std::move(entry.cookie));
        continue;
      }
      if (!entry.changed) continue;
      const int now_in = entry.cookie.persistent ? 1 : 0;
      if (entry.was != Kept::kNowhere && was != now_in) removed[was].push_back(entry.cookie);
      put[now_in].push_back(std::move(entry.cookie));
    }
    // The file first: when it fails, nothing has changed.
    if (!persistent_->Apply(put[1], removed[1], now)) return 0;
    session_.Apply(put[0], removed[0], now);
    return taken;
  }

 private:
  // Keeps each domain's kMaxCookiesPerDomain most recently created cookies.
  template <typename Entries>
  static void EvictBeyondTheCap(Entries& entries) {
    std::unordered_map<std::string_view, std::vector<typename Entries::mapped_type*>> by_domain;
    for (auto& [key, entry] : entries) {
      if (entry.live) by_domain[entry.cookie.domain].push_back(&entry);
    }
    for (auto& [domain, kept] : by_domain) {
      if (kept.size() <= kMaxCookiesPerDomain) continue;
      const auto first_kept = kept.end() - kMaxCookiesPerDomain;
      std::nth_element(kept.begin(), first_kept, kept.end(), [](const auto* a, const auto* b) {
        return a->cookie.creation < b->cookie.creation;
      });
      for (auto it = kept.begin(); it != first_kept; ++it) (*it)->live = false;
    }
  }

  std::mutex mutex_;
  MemoryBackend session_;
  std::unique_ptr<CookieBackend> persistent_;
};

}  // namespace

std::string DefaultCookieStorePath() { return platform::XdgDataHome() + "/vellox/cookies.sqlite"; }

OpenedCookieStore OpenCookieStore(const std::string& path, StoreFile file) {
  platform::SqliteCookieFile::Opened opened = platform::SqliteCookieFile::Open(path);
  const std::string named = "cookie store '" + path + "': ";
  if (!opened.file) {
    if (file == StoreFile::kNamedByUser) return {nullptr, named + opened.problem};
    return {NewMemoryCookieStore(),
            named + opened.problem + "; cookies are kept in memory for this run"};
  }
  if (opened.file->read_only()) {
    return {
        std::make_unique<RuleStore>(std::make_unique<ReadOnlyFileBackend>(std::move(opened.file))),
        named + opened.problem +
            "; its cookies are sent, new ones are kept in memory for this run"};
  }
  return {std::make_unique<RuleStore>(std::make_unique<SqliteBackend>(std::move(opened.file))), ""};
}

std::unique_ptr<CookieStore> NewMemoryCookieStore() {
  return std::make_unique<RuleStore>(std::make_unique<MemoryBackend>());
}

}  // namespace vellox::http
