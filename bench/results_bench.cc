// The result tools at the sizes an all-sites list reaches, each of which must
// fit in a frame (16 ms) so the window stays smooth. Filter: one keystroke in
// the filter box, the text read and 5,000 rows tested, from a common filter up
// to 32 terms over titles as long as the filter reads. Merge: six sites' 1,000 rows each merged
// into one row per torrent, with many torrents on several sites, and the
// worst cases of one title key for every row and an infohash on every row.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/row_texts.h"
#include "search/result_filter.h"
#include "search/result_merge.h"
#include "search/result_view.h"
#include "search/title_fold.h"

namespace vellox::search {
namespace {

// Rows that own their texts; views over them go to the functions timed.
struct OwnedRow {
  std::string title;
  std::string size;
  std::string site;
  std::string link;
};

std::vector<ResultView> Views(const std::vector<OwnedRow>& rows) {
  std::vector<ResultView> views;
  views.reserve(rows.size());
  for (const OwnedRow& r : rows) {
    views.push_back({.title = r.title, .size = r.size, .site = r.site, .link = r.link});
  }
  return views;
}

using bench::Hex40;
using bench::SizeText;

// A torrent as the sites list it: a title of Chinese and Latin words like
// "【高清】星际穿越0042.2014.1080p.WEB-DL.H264.AAC-GRP", a size, an infohash.
struct Torrent {
  std::string title;
  double mb = 0;
  std::string hash;
};

std::vector<Torrent> Torrents(int count, std::mt19937& random) {
  static const char* const kNames[] = {"星际穿越", "流浪地球",       "Big.Buck.Bunny", "Sintel",
                                       "三体",     "Tears.of.Steel", "长安十二时辰",   "Cosmos"};
  static const char* const kTags[] = {"【高清】", "[中字]", "", "【4K】"};
  static const char* const kQuality[] = {"1080p", "720p", "2160p", "CAM"};
  std::vector<Torrent> torrents;
  for (int i = 0; i < count; ++i) {
    Torrent t;
    t.title = std::string(kTags[random() % 4]) + kNames[random() % 8] + std::to_string(i) + "." +
              std::to_string(1990 + random() % 35) + "." + kQuality[random() % 4] +
              ".WEB-DL.H264.AAC-GRP";
    t.mb = 200 + static_cast<double>(random() % 20000);
    t.hash = Hex40(random);
    torrents.push_back(std::move(t));
  }
  return torrents;
}

// `per_site` rows on each of six sites, drawn from a pool of 2.5 times as many
// torrents, so most torrents show up on two or three sites. A third of the
// rows carry a magnet link; the others a detail page, with the title in full
// width or upper case now and then and the size rounded another way.
std::vector<OwnedRow> AllSitesList(int per_site, std::mt19937& random) {
  const std::vector<Torrent> pool = Torrents(per_site * 5 / 2, random);
  std::vector<OwnedRow> rows;
  for (int site = 1; site <= 6; ++site) {
    for (int i = 0; i < per_site; ++i) {
      const Torrent& t = pool[random() % pool.size()];
      OwnedRow row;
      row.title = t.title;
      if (random() % 5 == 0) {
        for (char& c : row.title) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      row.size = SizeText(t.mb * (random() % 2 == 0 ? 1.0 : 1.004));
      row.site = "资源站" + std::to_string(site);
      row.link = random() % 3 == 0 ? "magnet:?xt=urn:btih:" + t.hash + "&dn=x"
                                   : "/detail/" + std::to_string(random()) + ".html";
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

constexpr int kFilterRows = 5000;

// One keystroke: the whole text read again and every row tested, as the
// window does on each change of the filter box.
void BM_FilterKeystroke(benchmark::State& state) {
  static const std::string kLongTerms = [] {
    // 32 words that occur at the end of every long title, so every row is
    // searched for every word, up to its end.
    std::string text;
    for (int i = 0; i < kMaxFilterTerms; ++i) text += "w" + std::to_string(i + 10) + " ";
    return text;
  }();
  const std::string filters[] = {
      "1080p", "星际 -cam", "\"web-dl\" >1GB <10GB -720p", "ＢＵＮＮＹ 1080P", kLongTerms,
  };
  const int which = static_cast<int>(state.range(0));
  const bool long_titles = state.range(1) != 0;
  std::mt19937 random(7);
  std::vector<OwnedRow> rows = AllSitesList(kFilterRows / 6 + 1, random);
  rows.resize(kFilterRows);
  if (long_titles) {
    // Titles as long as the filter reads (kMaxComparedTitleBytes) that end
    // in every word of the long filter.
    for (OwnedRow& row : rows) {
      const size_t room = kMaxComparedTitleBytes - kLongTerms.size();
      std::string title;
      while (title.size() < room) title += row.title + " 电影 ";
      title.resize(room, ' ');
      row.title = title + kLongTerms;
    }
  }
  const std::vector<ResultView> views = Views(rows);
  const std::string& text = filters[which];
  size_t shown = 0;
  for (auto _ : state) {
    const ResultFilter filter = ParseResultFilter(text);
    shown = ShownRows(filter, views).size();
    benchmark::DoNotOptimize(shown);
  }
  state.counters["rows"] = static_cast<double>(views.size());
  state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_FilterKeystroke)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"filter", "long_titles"})
    ->Unit(benchmark::kMillisecond);

// Six sites' rows merged; range(0): 0 a mixed list, 1 one title key for every
// row (one bucket, sizes spread), 2 an infohash on every row.
void BM_Merge(benchmark::State& state) {
  const int per_site = static_cast<int>(state.range(1));
  std::mt19937 random(11);
  std::vector<OwnedRow> rows = AllSitesList(per_site, random);
  if (state.range(0) == 1) {
    for (OwnedRow& row : rows) row.title = "星际穿越.2014.1080p";
  } else if (state.range(0) == 2) {
    for (OwnedRow& row : rows) {
      if (!row.link.starts_with("magnet:")) row.link = "magnet:?xt=urn:btih:" + Hex40(random);
    }
  }
  const std::vector<ResultView> views = Views(rows);
  size_t merged = 0;
  for (auto _ : state) {
    merged = MergeResults(views).size();
    benchmark::DoNotOptimize(merged);
  }
  state.counters["rows"] = static_cast<double>(views.size());
  state.counters["merged"] = static_cast<double>(merged);
}
BENCHMARK(BM_Merge)
    ->ArgsProduct({{0, 1, 2}, {1000}})
    ->Args({0, 50})
    ->ArgNames({"case", "per_site"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellox::search

BENCHMARK_MAIN();
