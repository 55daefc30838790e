#include "search/result_merge.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "search/infohash.h"
#include "search/size_text.h"
#include "search/title_fold.h"

namespace vellox::search {
namespace {

constexpr int kNoHash = -1;

// Groups of rows as a union-find forest whose roots are each group's first
// row, and which refuses to join two groups with different infohashes.
class TorrentGroups {
 public:
  explicit TorrentGroups(std::vector<int> hash_ids)
      : parent_(hash_ids.size()), hash_id_(std::move(hash_ids)) {
    std::iota(parent_.begin(), parent_.end(), size_t{0});
  }

  size_t Find(size_t row) {
    while (parent_[row] != row) {
      parent_[row] = parent_[parent_[row]];
      row = parent_[row];
    }
    return row;
  }

  int HashId(size_t row) { return hash_id_[Find(row)]; }

  // Joins the groups of `a` and `b` unless both carry an infohash and the two
  // differ. Returns the root of `a`'s group afterwards.
  size_t Join(size_t a, size_t b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return a;
    if (hash_id_[a] != kNoHash && hash_id_[b] != kNoHash && hash_id_[a] != hash_id_[b]) return a;
    const size_t root = std::min(a, b);
    const size_t child = std::max(a, b);
    parent_[child] = root;
    if (hash_id_[root] == kNoHash) hash_id_[root] = hash_id_[child];
    return root;
  }

 private:
  std::vector<size_t> parent_;
  std::vector<int> hash_id_;  // valid at roots
};

std::optional<std::string> RowInfohash(const ResultView& row) {
  if (!row.infohash.empty()) {
    if (std::optional<std::string> hash = NormalInfohash(row.infohash)) return hash;
  }
  return MagnetInfohash(row.link);
}

// Joins, within one title key's rows, those whose sizes lie within the
// tolerance of the smallest size of their run.
void JoinBySize(std::vector<std::pair<double, size_t>>& rows, TorrentGroups& groups) {
  std::sort(rows.begin(), rows.end());
  std::vector<std::pair<size_t, size_t>> run;  // (group, row)
  for (size_t start = 0; start < rows.size();) {
    const double limit = rows[start].first * (1 + kSameSizeTolerance);
    size_t end = start;
    while (end < rows.size() && rows[end].first <= limit) ++end;
    if (end - start > 1) {
      // By each row's group's first row, so that a row without an infohash
      // joins the earliest torrent it matches.
      run.clear();
      for (size_t k = start; k < end; ++k) {
        run.emplace_back(groups.Find(rows[k].second), rows[k].second);
      }
      std::sort(run.begin(), run.end());
      size_t group = run[0].second;
      for (size_t k = 1; k < run.size(); ++k) group = groups.Join(group, run[k].second);
    }
    start = end;
  }
}

bool Passes(FilterTester& tester, const MergedRow& row) {
  const bool site_shown =
      std::any_of(row.sources.begin(), row.sources.end(),
                  [&](const MergedSource& source) { return tester.ShowsSite(source.site); });
  return site_shown && tester.TitleAndSizePass(row.title, row.size);
}

}  // namespace

std::vector<MergedRow> MergeResults(std::span<const ResultView> rows) {
  const size_t n = rows.size();

  // Infohashes, numbered in order of first appearance.
  std::vector<std::string> hashes;
  std::unordered_map<std::string, int> hash_ids;
  std::vector<int> row_hash(n, kNoHash);
  for (size_t i = 0; i < n; ++i) {
    if (std::optional<std::string> hash = RowInfohash(rows[i])) {
      const auto [it, added] = hash_ids.try_emplace(*hash, static_cast<int>(hashes.size()));
      if (added) hashes.push_back(std::move(*hash));
      row_hash[i] = it->second;
    }
  }
  TorrentGroups groups(row_hash);
  std::vector<size_t> first_of_hash(hashes.size(), n);
  for (size_t i = 0; i < n; ++i) {
    if (row_hash[i] == kNoHash) continue;
    size_t& first = first_of_hash[static_cast<size_t>(row_hash[i])];
    if (first == n) {
      first = i;
    } else {
      groups.Join(first, i);
    }
  }

  // Title keys of rows with a known size, each key's rows kept in the order
  // of the key's first row so that the result does not depend on hashing.
  std::vector<std::string> keys(n);
  std::unordered_map<std::string_view, size_t> bucket_of_key;
  std::vector<std::vector<std::pair<double, size_t>>> buckets;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<double> size = SizeInBytes(rows[i].size);
    if (!size) continue;
    keys[i] = TitleKey(rows[i].title);
    if (keys[i].empty()) continue;
    const auto [it, added] = bucket_of_key.try_emplace(keys[i], buckets.size());
    if (added) buckets.emplace_back();
    buckets[it->second].emplace_back(*size, i);
  }
  for (auto& bucket : buckets) {
    if (bucket.size() > 1) JoinBySize(bucket, groups);
  }

  // Rows in list order: a group appears where its first row is.
  std::vector<MergedRow> merged;
  std::vector<size_t> merged_of_root(n, n);
  for (size_t i = 0; i < n; ++i) {
    const size_t root = groups.Find(i);
    if (merged_of_root[root] == n) {
      merged_of_root[root] = merged.size();
      MergedRow& row = merged.emplace_back();
      row.title = rows[i].title;
      row.size = rows[i].size;
      const int hash = groups.HashId(root);
      if (hash != kNoHash) row.infohash = hashes[static_cast<size_t>(hash)];
    }
    merged[merged_of_root[root]].sources.push_back(
        {std::string(rows[i].site), std::string(rows[i].link), rows[i].page, i});
  }
  return merged;
}

bool Matches(const ResultFilter& filter, const MergedRow& row) {
  FilterTester tester(filter);
  return Passes(tester, row);
}

ShownCount CountShown(const ResultFilter& filter, std::span<const MergedRow> rows) {
  if (filter.MatchesEverything()) return {rows.size(), rows.size()};
  FilterTester tester(filter);
  const auto shown = static_cast<size_t>(std::count_if(
      rows.begin(), rows.end(), [&](const MergedRow& row) { return Passes(tester, row); }));
  return {shown, rows.size()};
}

std::vector<size_t> ShownRows(const ResultFilter& filter, std::span<const MergedRow> rows) {
  FilterTester tester(filter);
  std::vector<size_t> shown;
  shown.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (Passes(tester, rows[i])) shown.push_back(i);
  }
  return shown;
}

}  // namespace vellox::search
