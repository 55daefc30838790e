#pragma once
// The result pages a tab fetched lately, so that going back a page shows its
// rows again without asking the sites: keyed by tab, sites, keyword and page,
// kept kPageLifetime, at most kMaxCachedPages (the oldest goes first). No Qt;
// one thread (the window's).

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "search/search_request.h"

namespace vellox::app {

inline constexpr std::chrono::minutes kPageLifetime{5};
inline constexpr size_t kMaxCachedPages = 20;

struct PageKey {
  int tab = 0;
  std::string sources;  // the site, or every site of an all-sites search
  std::string keyword;
  int page = 0;

  friend bool operator==(const PageKey&, const PageKey&) = default;
};

class PageCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageCache(std::function<Clock::time_point()> now = &Clock::now);

  // Keeps the outcomes of the page `key` (replacing what was kept of it).
  void Put(const PageKey& key, std::vector<search::SearchOutcome> outcomes);
  // The page's outcomes when it was fetched within kPageLifetime; else null.
  const std::vector<search::SearchOutcome>* Find(const PageKey& key);
  size_t size() const { return pages_.size(); }

 private:
  struct Page {
    PageKey key;
    Clock::time_point fetched;
    std::vector<search::SearchOutcome> outcomes;
  };

  std::function<Clock::time_point()> now_;
  std::list<Page> pages_;  // newest first
};

}  // namespace vellox::app
