/*
 * Keeps the set of site ids switched off, read from and written to a small text file of "disabled
 * = id" lines, with a mutex guarding the set so readers and writers may be on different threads.
 * Load replaces the whole set from the file; SetEnabled changes one id and rewrites the whole file
 * under the same lock; ApplySiteSwitches hands a copy of the set to a search service. With no
 * path, the set lives only in memory and saving always succeeds.
 */
#include "search/site_switches.h"

#include <algorithm>
#include <utility>

#include "platform/xdg_base_dirs.h"
#include "search/search_service.h"
#include "search/site_definition.h"
#include "search/small_file.h"

namespace vellox::search {
namespace {

constexpr std::string_view kKey = "disabled";

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

SiteSwitches::SiteSwitches(std::optional<std::string> path) : path_(std::move(path)) {}

std::optional<std::string> SiteSwitches::DefaultPath() {
  const std::optional<std::string> config = platform::XdgConfigHome();
  if (!config) return std::nullopt;
  return *config + "/vellox/sites.conf";
}

bool SiteSwitches::ValidId(std::string_view id) {
  // Only lower-case ASCII letters, digits and "-", not leading with "-": "site-2" passes, while
  // "-x", "Site" and an empty id fail.
  if (id.empty() || id.size() > kMaxIdBytes || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string SiteSwitches::Format(const std::set<std::string>& disabled) {
  std::string text = "# Sites switched off in Vellox's site manager, one line each.\n";
  for (const std::string& id : disabled) {
    text += std::string(kKey) + " = " + id + "\n";
  }
  return text;
}

std::set<std::string> SiteSwitches::Parse(std::string_view text) {
  std::set<std::string> disabled;
  // Reading stops once kMaxSites ids are held; duplicates collapse in the set, and lines with
  // another key or an invalid id are skipped.
  while (!text.empty() && disabled.size() < kMaxSites) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)) != kKey) continue;
    const std::string_view id = Trimmed(line.substr(equals + 1));
    if (ValidId(id)) disabled.emplace(id);
  }
  return disabled;
}

bool SiteSwitches::Load() {
  std::set<std::string> loaded;
  bool ok = true;
  if (path_) {
    const SmallFileText file = ReadSmallFile(*path_, kMaxFileBytes);
    if (file.status == SmallFileText::Status::kRead) loaded = Parse(file.text);
    // Only a refused read reports failure; any other status that is not kRead leaves the set empty
    // and still returns true.
    ok = file.status != SmallFileText::Status::kRefused;
  }
  std::lock_guard lock(mutex_);
  disabled_ = std::move(loaded);
  return ok;
}

std::set<std::string> SiteSwitches::disabled() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}

bool SiteSwitches::Enabled(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return disabled_.count(id) == 0;
}

bool SiteSwitches::SetEnabled(const std::string& id, bool enabled) {
  if (!ValidId(id)) return false;
  std::lock_guard lock(mutex_);
  if (enabled) {
    disabled_.erase(id);
  } else if (disabled_.count(id) == 0) {
    // The cap applies only to an id not yet held, so switching off an already disabled id never
    // fails here.
    if (disabled_.size() >= kMaxSites) return false;
    disabled_.insert(id);
  }
  // Saving under the lock writes changes in the order they were made; the set stays changed even
  // when the write fails.
  return SaveLocked();
}

// The caller must hold mutex_.
bool SiteSwitches::SaveLocked() const {
  if (!path_) return true;
  return WriteFileWhole(*path_, Format(disabled_));
}

void ApplySiteSwitches(SearchService& service, const SiteSwitches& switches) {
  service.SetDisabled(switches.disabled());
}

}  // namespace vellox::search
