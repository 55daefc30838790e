/*
 * Keeps each site's health in a map guarded by one mutex, filled once from the JSON state file
 * when the book is built. Record and Clear change an entry under the lock and then rewrite the
 * whole file while still holding it, so saves happen one at a time. Reading the file is lenient: a
 * value of the wrong JSON type falls back to its default, and a bad entry is skipped rather than
 * failing the load.
 */
#include "search/site_health.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "search/small_file.h"

namespace vellox::search {
namespace {

using Json = nlohmann::json;

// Yields nullopt when `name` is missing or holds another JSON type, so a hand-edited or damaged
// file gives defaults instead of throwing; any JSON number is accepted for a numeric T.
template <typename T>
std::optional<T> Field(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (found->is_string()) return found->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (found->is_boolean()) return found->template get<bool>();
  } else {
    if (found->is_number()) return found->template get<T>();
  }
  return std::nullopt;
}

// The counters are clamped to 0..1000, so a negative or huge stored value cannot drive the
// back-off arithmetic; `last` is restored only from a JSON object, with http_status left empty
// when absent.
SiteHealth FromJson(const Json& object) {
  SiteHealth health;
  health.answered_root = Field<std::string>(object, "answered_root").value_or("");
  health.consecutive_failures =
      std::clamp(Field<int>(object, "consecutive_failures").value_or(0), 0, 1000);
  health.backoff_level = std::clamp(Field<int>(object, "backoff_level").value_or(0), 0, 1000);
  health.backed_off_until = Field<int64_t>(object, "backed_off_until").value_or(0);
  health.ever_answered = Field<bool>(object, "ever_answered").value_or(false);
  const auto last = object.find("last");
  if (last != object.end() && last->is_object()) {
    SiteHealth::Last value;
    value.status = Field<std::string>(*last, "status").value_or("");
    value.http_status = Field<int>(*last, "http_status");
    value.elapsed_ms = Field<double>(*last, "elapsed_ms").value_or(0);
    value.when = Field<int64_t>(*last, "when").value_or(0);
    health.last = value;
  }
  return health;
}

Json ToJson(const SiteHealth& health) {
  Json object = {{"answered_root", health.answered_root},
                 {"consecutive_failures", health.consecutive_failures},
                 {"backoff_level", health.backoff_level},
                 {"backed_off_until", health.backed_off_until},
                 {"ever_answered", health.ever_answered}};
  // http_status is written only when present, matching FromJson, which leaves it empty when the
  // key is missing.
  if (health.last) {
    Json last = {{"status", health.last->status},
                 {"elapsed_ms", health.last->elapsed_ms},
                 {"when", health.last->when}};
    if (health.last->http_status) last["http_status"] = *health.last->http_status;
    object["last"] = std::move(last);
  }
  return object;
}

}  // namespace

// Load runs unlocked because no other thread can reach the book before its constructor returns.
SiteHealthBook::SiteHealthBook(std::string path) : path_(std::move(path)) { Load(); }

// Level 0 or below also gives 5 minutes; level 3 and anything above give 60.
std::chrono::seconds SiteHealthBook::BackoffFor(int level) {
  using std::chrono::minutes;
  if (level <= 1) return minutes(5);
  if (level == 2) return minutes(15);
  return minutes(60);
}

int64_t SiteHealthBook::Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns a copy, so the caller holds nothing inside the map once the lock is released; an unknown
// site gets a default entry, which is never backed off.
SiteHealth SiteHealthBook::Get(const std::string& site) const {
  std::lock_guard lock(mutex_);
  const auto found = sites_.find(site);
  return found == sites_.end() ? SiteHealth() : found->second;
}

bool SiteHealthBook::BackedOff(const std::string& site, int64_t now) const {
  return Get(site).BackedOffAt(now);
}

void SiteHealthBook::Record(const std::string& site, const http::RequestOutcome& outcome,
                            const std::string& root, int64_t now) {
  using Status = http::RequestOutcome::Status;
  std::lock_guard lock(mutex_);
  // A site seen for the first time gets an entry here, which may push the map past kMaxSites.
  SiteHealth& health = sites_[site];
  health.last = SiteHealth::Last{std::string(http::StatusName(outcome.status)), outcome.http_status,
                                 outcome.elapsed_ms, now};
  if (outcome.answered()) {
    health.answered_root = root;
    health.ever_answered = true;
    health.consecutive_failures = 0;
    health.backoff_level = 0;
    health.backed_off_until = 0;
  } else if (outcome.status == Status::kUnreachable || outcome.status == Status::kTimeout) {
    // Failures are not reset when a back-off starts. So the 3rd failure in a row gives level 1
    // (now + 300 s), a 4th after that gives level 2 (now + 900 s), and a 5th or later gives level
    // 3 (now + 3600 s).
    ++health.consecutive_failures;
    // A site asked again after its back-off and still silent goes back for longer.
    if (health.consecutive_failures >= kFailuresToBackOff) {
      health.backoff_level = std::min(health.backoff_level + 1, 3);
      health.backed_off_until = now + BackoffFor(health.backoff_level).count();
    }
  }
  // Each call adds at most one entry, so one removal brings the map back to kMaxSites. An entry
  // without `last` counts as time 0 and goes first, and on a tie the first in key order is
  // removed.
  if (sites_.size() > kMaxSites) {
    // The site asked longest ago makes room; never the one just recorded.
    auto oldest = sites_.end();
    for (auto it = sites_.begin(); it != sites_.end(); ++it) {
      if (it->first == site) continue;
      const int64_t when = it->second.last ? it->second.last->when : 0;
      if (oldest == sites_.end() || when < (oldest->second.last ? oldest->second.last->when : 0)) {
        oldest = it;
      }
    }
    if (oldest != sites_.end()) sites_.erase(oldest);
  }
  SaveLocked();
}

// An unknown site is not added; the last outcome, answered root and ever_answered are kept.
void SiteHealthBook::Clear(const std::string& site) {
  std::lock_guard lock(mutex_);
  const auto found = sites_.find(site);
  if (found == sites_.end()) return;
  found->second.consecutive_failures = 0;
  found->second.backoff_level = 0;
  found->second.backed_off_until = 0;
  SaveLocked();
}

void SiteHealthBook::Load() {
  if (path_.empty()) return;
  const SmallFileText file = ReadSmallFile(path_, kMaxFileBytes);
  if (file.status != SmallFileText::Status::kRead) return;
  // With exceptions off, text that is not JSON gives a discarded value, which is not an object, so
  // the book stays empty.
  const Json json = Json::parse(file.text, nullptr, /*allow_exceptions=*/false);
  const auto sites = json.is_object() ? json.find("sites") : json.end();
  if (sites == json.end() || !sites->is_object()) return;
  for (const auto& [site, object] : sites->items()) {
    // Entries past kMaxSites are ignored, and non-object entries are skipped.
    if (sites_.size() >= kMaxSites) break;
    if (object.is_object()) sites_[site] = FromJson(object);
  }
}

// Must be called with mutex_ held.
void SiteHealthBook::SaveLocked() const {
  if (path_.empty()) return;
  Json sites = Json::object();
  for (const auto& [site, health] : sites_) sites[site] = ToJson(health);
  const std::string text = Json{{"sites", std::move(sites)}}.dump(1) + "\n";

  // Written beside the file and renamed over it: readers see the old book or the new one.
  WriteFileWhole(path_, text, 0600);
}

}  // namespace vellox::search
