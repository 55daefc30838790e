#pragma once
// What the program remembers about each site between searches and between
// runs: the mirror that answered it last (asked first next time, so a restart
// does not pay a dead mirror's time-out again), its last outcome, and its
// health: a site whose searches fail to get any answer three times running
// is backed off — left out of all-sites searches — for 5 minutes, then 15,
// then 60 (the most), until one answer clears it. Kept in a small JSON file
// in the user's state folder, written whole through a temporary file and a
// rename, so a reader never sees half of it. All methods are safe from any
// thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/request_outcome.h"

namespace vellox::search {

struct SiteHealth {
  // The root (one mirror) that answered the site last; empty when none has.
  std::string answered_root;
  struct Last {
    std::string status;  // StatusName(): "ok", "http-error", "unreachable", ...
    std::optional<int> http_status;
    double elapsed_ms = 0;
    int64_t when = 0;  // Unix seconds
  };
  std::optional<Last> last;
  // Searches in a row that got no answer (unreachable or timed out).
  int consecutive_failures = 0;
  // How often the site was backed off in a row: 0 none, 1 (5 min), 2 (15),
  // 3 and more (60).
  int backoff_level = 0;
  int64_t backed_off_until = 0;  // Unix seconds; 0 when not backed off
  bool ever_answered = false;

  bool BackedOffAt(int64_t now) const { return backed_off_until > now; }
};

class SiteHealthBook {
 public:
  // Failures in a row that back a site off.
  static constexpr int kFailuresToBackOff = 3;
  // A state file larger than this is not read (it is a few KB at most).
  static constexpr std::size_t kMaxFileBytes = 256 * 1024;
  // Sites remembered at most; the ones asked longest ago go first.
  static constexpr std::size_t kMaxSites = 512;

  // `path`: the file to keep the book in ("" keeps it in memory only). A
  // missing, unreadable or malformed file starts an empty book.
  explicit SiteHealthBook(std::string path);

  SiteHealth Get(const std::string& site) const;
  // The site's outcome at `now`: an answer (ok or http-error) clears its
  // failures and back-off and remembers `root`; no answer (unreachable,
  // timeout) counts a failure and may back it off; a refused or cancelled
  // request changes nothing but the last outcome. Saves the book.
  void Record(const std::string& site, const http::RequestOutcome& outcome, const std::string& root,
              int64_t now);
  // Lifts a back-off by hand and forgets the failures. Saves the book.
  void Clear(const std::string& site);
  // Whether all-sites searches leave `site` out at `now`.
  bool BackedOff(const std::string& site, int64_t now) const;

  // The back-off after `level` (1, 2, 3...) consecutive back-offs.
  static std::chrono::seconds BackoffFor(int level);
  static int64_t Now();

 private:
  void Load();
  void SaveLocked() const;

  const std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, SiteHealth> sites_;  // guarded by mutex_
};

}  // namespace vellox::search
