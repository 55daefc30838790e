#pragma once
// The sites the user switched off in the site manager, kept across runs in
// $XDG_CONFIG_HOME/vellox/sites.conf: a small text file, one line per site
// switched off,
//
//     # Sites switched off in Vellox's site manager.
//     disabled = site3
//     disabled = my-site
//
// Blank lines and lines starting with "#" are skipped; a line that is not
// `disabled = ID` with a valid site id (lower-case ASCII letters, digits and
// "-", not "-" first, at most kMaxIdBytes) is ignored, so a hand-edited
// mistake costs that line only. A file over kMaxFileBytes is not read at all.
// Every change writes the whole file again through a temporary file and a
// rename. Without a configuration folder the switches live in memory only.
//
// All methods are safe from any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellox::search {

class SearchService;

class SiteSwitches {
 public:
  // A switches file larger than this is refused (it is a few hundred bytes).
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;
  // Sites kept switched off at most; lines beyond are ignored.
  static constexpr std::size_t kMaxSites = 1024;

  // `path`: the file; nullopt keeps the switches in memory only.
  explicit SiteSwitches(std::optional<std::string> path);

  // $XDG_CONFIG_HOME/vellox/sites.conf, or nullopt with no configuration folder.
  static std::optional<std::string> DefaultPath();

  // Reads the file, replacing what is held. A missing file is no error and
  // switches nothing off. False when the file is there but refused (too
  // large, not a regular file, unreadable): then nothing is switched off.
  bool Load();

  std::set<std::string> disabled() const;
  bool Enabled(const std::string& id) const;
  // Switches `id` on or off and saves the file. False when `id` is not a valid
  // site id (nothing changes) or the file could not be written (the change
  // holds for this run).
  bool SetEnabled(const std::string& id, bool enabled);

  const std::optional<std::string>& path() const { return path_; }

  // Whether `id` could name a site: what the file keeps.
  static bool ValidId(std::string_view id);
  // The file's text for `disabled`, and the ids a file's text switches off.
  static std::string Format(const std::set<std::string>& disabled);
  static std::set<std::string> Parse(std::string_view text);

 private:
  bool SaveLocked() const;

  const std::optional<std::string> path_;
  mutable std::mutex mutex_;
  std::set<std::string> disabled_;  // guarded by mutex_
};

// Applies the user's switches to the service: the sites they switched off
// are left out of all-sites searches. Called at start-up.
void ApplySiteSwitches(SearchService& service, const SiteSwitches& switches);

}  // namespace vellox::search
