#pragma once
// One row per torrent in an all-sites list: rows that name the same torrent,
// found on several sites, become one merged row that lists every site it came
// from. Pure functions over values; safe on any thread.
//
// Two rows name the same torrent when
//  - both give an infohash (infohash.h: the row's infohash field, else a
//    magnet link in its link) and the hashes are equal, whatever the titles
//    say; or
//  - not both give one, their title keys (title_fold.h TitleKey) are equal and
//    not empty, both sizes are known, and the sizes lie within 1 % of each
//    other.
// Rows with different infohashes are never merged, not even through a third
// row without one that matches both by title and size: such a row joins the
// torrent that came first in the list.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "search/result_filter.h"
#include "search/result_view.h"

namespace vellox::search {

// How far apart two sizes may lie and still be one torrent's: sites round
// sizes differently ("1.37 GB", "1400 MB"). Sizes are grouped from the
// smallest up: a row joins while it is at most this fraction above the
// smallest size of its group.
inline constexpr double kSameSizeTolerance = 0.01;

// One site's row inside a merged row.
struct MergedSource {
  std::string site;
  std::string link;
  int page = 0;
  size_t row = 0;  // the row's position in the list given to MergeResults

  friend bool operator==(const MergedSource&, const MergedSource&) = default;
};

struct MergedRow {
  std::string title;                  // the first row's
  std::string size;                   // the first row's
  std::string infohash;               // 40 lower-case hex digits; empty when no row gave one
  std::vector<MergedSource> sources;  // in list order; the first row's first

  friend bool operator==(const MergedRow&, const MergedRow&) = default;
};

// The merged rows of `rows`, in the order of each torrent's first row. A row
// that matches no other becomes a merged row with one source. O(n log n) in
// the number of rows, linear in their text.
std::vector<MergedRow> MergeResults(std::span<const ResultView> rows);

// A merged row passes a filter when its title and size do and any of its
// sites is shown.
bool Matches(const ResultFilter& filter, const MergedRow& row);
ShownCount CountShown(const ResultFilter& filter, std::span<const MergedRow> rows);
std::vector<size_t> ShownRows(const ResultFilter& filter, std::span<const MergedRow> rows);

}  // namespace vellox::search
