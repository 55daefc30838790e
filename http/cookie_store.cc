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
  return {c.name,     c.value,     c.domain, c.path,      c.expiry,
          c.creation, c.host_only, c.secure, c.http_only, c.last_access};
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
  c.last_access = row.last_access;
  return c;
}

std::vector<Cookie> FromRows(std::vector<platform::CookieRow> rows) {
  std::vector<Cookie> out;
  out.reserve(rows.size());
  for (platform::CookieRow& row : rows) out.push_back(FromRow(std::move(row)));
  return out;
}

std::vector<platform::CookieRow> ToRows(const std::vector<Cookie>& cookies) {
  std::vector<platform::CookieRow> out;
  out.reserve(cookies.size());
  for (const Cookie& c : cookies) out.push_back(ToRow(c));
  return out;
}

// Which of two cookies goes first when the store is full.
bool LessRecentlyUsed(const Cookie& a, const Cookie& b) {
  if (a.last_access != b.last_access) return a.last_access < b.last_access;
  return a.creation < b.creation;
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
  // Records that each of `cookies` (by key) was used at `now`; best effort.
  virtual void Touch(const std::vector<Cookie>& cookies, int64_t now) = 0;
  // How many unexpired cookies it holds.
  virtual size_t Count(int64_t now) = 0;
  // Its `limit` least recently used unexpired cookies, first used first.
  virtual std::vector<Cookie> LeastRecentlyUsed(size_t limit, int64_t now) = 0;
};

class MemoryBackend : public CookieBackend {
 public:
  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    std::vector<Cookie> out;
    for (const std::string& domain : domains) {
      auto found = domains_.find(domain);
      if (found == domains_.end()) continue;
      count_ -= std::erase_if(found->second,
                              [&](const auto& entry) { return entry.second.ExpiredAt(now); });
      for (const auto& [key, cookie] : found->second) out.push_back(cookie);
      if (found->second.empty()) domains_.erase(found);
    }
    return out;
  }
  bool Apply(const std::vector<Cookie>& put, const std::vector<Cookie>& removed, int64_t) override {
    for (const Cookie& c : removed) {
      auto found = domains_.find(c.domain);
      if (found == domains_.end()) continue;
      count_ -= found->second.erase(Key(c));
      if (found->second.empty()) domains_.erase(found);
    }
    for (const Cookie& c : put) {
      auto [it, added] = domains_[c.domain].insert_or_assign(Key(c), c);
      if (added) ++count_;
    }
    return true;
  }
  void Touch(const std::vector<Cookie>& cookies, int64_t now) override {
    for (const Cookie& c : cookies) {
      auto domain = domains_.find(c.domain);
      if (domain == domains_.end()) continue;
      auto found = domain->second.find(Key(c));
      if (found != domain->second.end()) {
        found->second.last_access = std::max(found->second.last_access, now);
      }
    }
  }
  size_t Count(int64_t now) override {
    DropExpired(now);
    return count_;
  }
  std::vector<Cookie> LeastRecentlyUsed(size_t limit, int64_t now) override {
    DropExpired(now);
    std::vector<const Cookie*> all;
    all.reserve(count_);
    for (const auto& [domain, cookies] : domains_) {
      for (const auto& [key, cookie] : cookies) all.push_back(&cookie);
    }
    limit = std::min(limit, all.size());
    std::partial_sort(all.begin(), all.begin() + limit, all.end(),
                      [](const Cookie* a, const Cookie* b) { return LessRecentlyUsed(*a, *b); });
    std::vector<Cookie> out;
    for (size_t i = 0; i < limit; ++i) out.push_back(*all[i]);
    return out;
  }

 private:
  void DropExpired(int64_t now) {
    for (auto domain = domains_.begin(); domain != domains_.end();) {
      count_ -= std::erase_if(domain->second,
                              [&](const auto& entry) { return entry.second.ExpiredAt(now); });
      domain = domain->second.empty() ? domains_.erase(domain) : std::next(domain);
    }
  }

  // Domain -> key -> cookie.
  std::unordered_map<std::string, std::unordered_map<std::string, Cookie>> domains_;
  size_t count_ = 0;
};

// Lasting cookies in the user's SQLite file.
class SqliteBackend : public CookieBackend {
 public:
  explicit SqliteBackend(std::unique_ptr<platform::SqliteCookieFile> file)
      : file_(std::move(file)) {}

  std::vector<Cookie> Load(const std::vector<std::string>& domains, int64_t now) override {
    return FromRows(file_->Load(domains, now));
  }
  bool Apply(const std::vector<Cookie>& put, const std::vector<Cookie>& removed,
             int64_t now) override {
    return file_->Apply(ToRows(put), ToRows(removed), now);
  }
  void Touch(const std::vector<Cookie>& cookies, int64_t now) override {
    file_->Touch(ToRows(cookies), now);
  }
  size_t Count(int64_t now) override { return file_->Count(now); }
  std::vector<Cookie> LeastRecentlyUsed(size_t limit, int64_t now) override {
    return FromRows(file_->LeastRecentlyUsed(limit, now));
  }

 private:
  std::unique_ptr<platform::SqliteCookieFile> file_;
};

// A file that can be read but not written: each domain's rows are read from
// it once, and from then on kept, and changed, in memory. What counts against
// the store's cap is what this run holds in memory: the rest of the file
// cannot be changed.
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
  void Touch(const std::vector<Cookie>& cookies, int64_t now) override {
    memory_.Touch(cookies, now);
  }
  size_t Count(int64_t now) override { return memory_.Count(now); }
  std::vector<Cookie> LeastRecentlyUsed(size_t limit, int64_t now) override {
    return memory_.LeastRecentlyUsed(limit, now);
  }

 private:
  void Import(const std::vector<std::string>& domains, int64_t now) {
    for (const std::string& domain : domains) {
      if (!imported_.insert(domain).second) continue;
      memory_.Apply(FromRows(file_->Load({domain}, now)), {}, now);
    }
  }

  std::unique_ptr<platform::SqliteCookieFile> file_;
  MemoryBackend memory_;
  std::unordered_set<std::string> imported_;
};

int64_t SystemClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Session cookies in memory, persistent ones in `persistent`; the RFC 6265
// rules on top.
class RuleStore : public CookieStore {
 public:
  RuleStore(std::unique_ptr<CookieBackend> persistent, CookieClock clock)
      : persistent_(std::move(persistent)),
        clock_(clock ? std::move(clock) : CookieClock(SystemClockSeconds)) {}

  std::optional<std::string> CookiesFor(std::string_view url) override {
    auto to = ParseCookieUrl(url);
    if (!to) return std::nullopt;
    const int64_t now = clock_();
    std::vector<std::string> domains = DomainCandidates(to->host);
    std::lock_guard lock(mutex_);
    std::vector<Cookie> matching;
    for (CookieBackend* backend : {static_cast<CookieBackend*>(&session_), persistent_.get()}) {
      std::vector<Cookie> used_long_ago;
      for (Cookie& c : backend->Load(domains, now)) {
        if (!CookieMatches(c, *to, now)) continue;
        if (c.last_access <= now - kLastAccessUpdateSeconds) used_long_ago.push_back(c);
        matching.push_back(std::move(c));
      }
      if (!used_long_ago.empty()) backend->Touch(used_long_ago, now);
    }
    if (matching.empty()) return std::nullopt;
    return SerializeCookies(std::move(matching));
  }

  size_t SetCookies(std::string_view url, const std::vector<std::string>& lines) override {
    auto from = ParseCookieUrl(url);
    if (!from) return 0;
    const int64_t now = clock_();
    std::vector<Cookie> received;
    for (const std::string& line : lines) {
      if (auto cookie = ParseSetCookie(*from, line, now)) received.push_back(std::move(*cookie));
    }
    if (received.empty()) return 0;

    std::lock_guard lock(mutex_);
    // Every domain a cookie from this host may name is one of these: the
    // cookies kept under them are loaded once and changed in memory.
    Entries entries;
    size_t loaded[2] = {0, 0};  // [0] session, [1] persistent
    std::vector<Cookie> secure;
    for (int where : {0, 1}) {
      for (Cookie& c : Backend(where).Load(DomainCandidates(from->host), now)) {
        if (c.secure) secure.push_back(c);
        std::string key = Key(c);
        entries[std::move(key)] = Entry{std::move(c), where, true, false};
        ++loaded[where];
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
      cookie.last_access = now;
      entry.cookie = std::move(cookie);
      entry.live = entry.changed = true;
    }
    if (taken == 0) return 0;
    EvictBeyondTheDomainCap(entries);

    std::vector<Cookie> put[2], removed[2];
    EvictBeyondTheStoreCap(entries, loaded, removed, now);
    for (auto& [key, entry] : entries) {
      if (!entry.live) {
        if (entry.was != kNowhere) removed[entry.was].push_back(std::move(entry.cookie));
        continue;
      }
      if (!entry.changed) continue;
      const int now_in = entry.cookie.persistent ? 1 : 0;
      if (entry.was != kNowhere && entry.was != now_in) removed[entry.was].push_back(entry.cookie);
      put[now_in].push_back(std::move(entry.cookie));
    }
    // The file first: when it fails, nothing has changed.
    if (!persistent_->Apply(put[1], removed[1], now)) return 0;
    session_.Apply(put[0], removed[0], now);
    return taken;
  }

 private:
  static constexpr int kNowhere = -1;
  struct Entry {
    Cookie cookie;
    int was = kNowhere;  // the backend it was loaded from: 0 session, 1 persistent
    bool live = false;
    bool changed = false;
  };
  // Key -> the cookie's state in this response.
  using Entries = std::unordered_map<std::string, Entry>;

  CookieBackend& Backend(int where) {
    return where == 0 ? static_cast<CookieBackend&>(session_) : *persistent_;
  }

  // Keeps each domain's kMaxCookiesPerDomain most recently created cookies.
  static void EvictBeyondTheDomainCap(Entries& entries) {
    std::unordered_map<std::string_view, std::vector<Entry*>> by_domain;
    for (auto& [key, entry] : entries) {
      if (entry.live) by_domain[entry.cookie.domain].push_back(&entry);
    }
    for (auto& [domain, kept] : by_domain) {
      if (kept.size() <= kMaxCookiesPerDomain) continue;
      const auto first_kept = kept.end() - kMaxCookiesPerDomain;
      std::nth_element(kept.begin(), first_kept, kept.end(), [](const Entry* a, const Entry* b) {
        return a->cookie.creation < b->cookie.creation;
      });
      for (auto it = kept.begin(); it != first_kept; ++it) (*it)->live = false;
    }
  }

  // Keeps the store's kMaxCookies most recently used cookies: of this
  // response's domains (`entries`, `loaded` of them from each backend) and of
  // every other domain, in both backends. Marks those of `entries` beyond it
  // dead and adds the others to `removed`.
  void EvictBeyondTheStoreCap(Entries& entries, const size_t loaded[2],
                              std::vector<Cookie> removed[2], int64_t now) {
    size_t total = 0;
    for (auto& [key, entry] : entries) total += entry.live ? 1 : 0;
    for (int where : {0, 1}) {
      const size_t count = Backend(where).Count(now);
      total += count > loaded[where] ? count - loaded[where] : 0;
    }
    if (total <= kMaxCookies) return;
    const size_t excess = total - kMaxCookies;

    struct Candidate {
      const Cookie* cookie;
      Entry* entry;   // of this response, or null
      int where = 0;  // where one that is not is kept
    };
    std::vector<Candidate> candidates;
    for (auto& [key, entry] : entries) {
      if (entry.live) candidates.push_back({&entry.cookie, &entry, 0});
    }
    // Each backend's least recently used beyond this response's domains.
    std::vector<Cookie> others[2];
    for (int where : {0, 1}) {
      others[where] = Backend(where).LeastRecentlyUsed(excess + loaded[where], now);
      for (const Cookie& c : others[where]) {
        if (!entries.count(Key(c))) candidates.push_back({&c, nullptr, where});
      }
    }
    const size_t evicted = std::min(excess, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + evicted, candidates.end(),
                      [](const Candidate& a, const Candidate& b) {
                        return LessRecentlyUsed(*a.cookie, *b.cookie);
                      });
    for (size_t i = 0; i < evicted; ++i) {
      if (candidates[i].entry) {
        candidates[i].entry->live = false;
      } else {
        removed[candidates[i].where].push_back(*candidates[i].cookie);
      }
    }
  }

  std::mutex mutex_;
  MemoryBackend session_;
  std::unique_ptr<CookieBackend> persistent_;
  const CookieClock clock_;
};

}  // namespace

std::string DefaultCookieStorePath() {
  const std::optional<std::string> data = platform::XdgDataHome();
  return data ? *data + "/vellox/cookies.sqlite" : std::string();
}

OpenedCookieStore OpenCookieStore(const std::string& path, StoreFile file, CookieClock clock) {
  if (path.empty() && file == StoreFile::kDefault) {
    return {NewMemoryCookieStore(std::move(clock)),
            "cookie store: there is no folder for it (HOME is unset and XDG_DATA_HOME names "
            "none); cookies are kept in memory for this run"};
  }
  platform::SqliteCookieFile::Opened opened = platform::SqliteCookieFile::Open(path);
  const std::string named = "cookie store '" + path + "': ";
  if (!opened.file) {
    if (file == StoreFile::kNamedByUser) return {nullptr, named + opened.problem};
    return {NewMemoryCookieStore(std::move(clock)),
            named + opened.problem + "; cookies are kept in memory for this run"};
  }
  if (opened.file->read_only()) {
    return {std::make_unique<RuleStore>(
                std::make_unique<ReadOnlyFileBackend>(std::move(opened.file)), std::move(clock)),
            named + opened.problem +
                "; its cookies are sent, new ones are kept in memory for this run"};
  }
  return {std::make_unique<RuleStore>(std::make_unique<SqliteBackend>(std::move(opened.file)),
                                      std::move(clock)),
          ""};
}

std::unique_ptr<CookieStore> NewMemoryCookieStore(CookieClock clock) {
  return std::make_unique<RuleStore>(std::make_unique<MemoryBackend>(), std::move(clock));
}

}  // namespace vellox::http
