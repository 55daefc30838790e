/*
 * Keeps recent pages in a newest-first list. Put replaces any entry with the same key and trims
 * the tail beyond kMaxCachedPages. Find drops pages older than kPageLifetime, then looks the key
 * up.
 */
#include "app/page_cache.h"

#include <algorithm>
#include <utility>

namespace vellox::app {

PageCache::PageCache(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void PageCache::Put(const PageKey& key, std::vector<search::SearchOutcome> outcomes) {
  pages_.remove_if([&](const Page& page) { return page.key == key; });
  pages_.push_front({key, now_(), std::move(outcomes)});
  while (pages_.size() > kMaxCachedPages) pages_.pop_back();
}

const std::vector<search::SearchOutcome>* PageCache::Find(const PageKey& key) {
  const Clock::time_point now = now_();
  // Expiry happens only here, so size() can count stale pages until the next Find.
  pages_.remove_if([&](const Page& page) { return now - page.fetched > kPageLifetime; });
  const auto it =
      std::find_if(pages_.begin(), pages_.end(), [&](const Page& page) { return page.key == key; });
  return it == pages_.end() ? nullptr : &it->outcomes;
}

}  // namespace vellox::app
