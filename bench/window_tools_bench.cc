// The result tools in the window's own path, on the offscreen platform: one
// keystroke in the filter box over a list of 5,000 rows (the text read, every
// row tested, rows hidden or shown, the status line counted, and the list laid
// out again), and six sites' 1,000 rows each arriving in an all-sites list and
// merged into one row per torrent (each arrival merges everything listed so
// far and lists the new rows). Each must fit in a frame: 16 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/tab_view.h"
#include "bench/row_texts.h"
#include "search/search_request.h"

namespace vellox::app {
namespace {

constexpr int kFilterRows = 5000;
constexpr int kSites = 6;
constexpr int kRowsPerSite = 1000;

using bench::Hex40;
using bench::SizeText;

// A site's rows: half of them torrents every site lists (the same infohash in
// the link), the other half found by title and size on some sites, the rest
// the site's own.
std::vector<search::ResultRow> SiteRows(int site, int count) {
  static const char* const kWords[] = {"星际穿越", "流浪地球", "Interstellar", "阿凡达",
                                       "Avatar",   "三体",     "The.Expanse",  "沙丘"};
  std::mt19937 shared(42);
  std::mt19937 own(static_cast<unsigned>(site));
  std::vector<search::ResultRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string hash = Hex40(shared);
    const double mb = 300 + static_cast<double>(shared() % 40000);
    std::string title = std::string("【高清】") + kWords[i % 8] + std::to_string(i) +
                        ".2014.1080p.WEB-DL.H264.AAC-GRP";
    search::ResultRow row;
    row.number = std::to_string(i + 1);
    row.size = SizeText(mb);
    if (i % 2 == 0) {
      row.title = std::move(title);
      row.link = "magnet:?xt=urn:btih:" + hash + "&dn=" + std::to_string(i);
    } else if (i % 4 == 1) {
      row.title = std::move(title);
      row.link = "http://site" + std::to_string(site) + ".test/" + std::to_string(i) + ".html";
    } else {
      row.title = std::string(kWords[(i + site) % 8]) + " 第" + std::to_string(own() % 100000) +
                  "集 " + std::to_string(site);
      row.link = "http://site" + std::to_string(site) + ".test/own" + std::to_string(i);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs the event loop until the tab's search has finished.
void WaitForSearch(MainWindow& window, MainWindow::Tab tab) {
  QEventLoop loop;
  QObject::connect(&window, &MainWindow::searchFinished, &loop, [&](int which) {
    if (which == tab) loop.quit();
  });
  loop.exec();
}

// One keystroke in the film tab's filter box over 5,000 listed rows, typing
// alternately "星际 1080p" and "星际 1080p -" (a lone minus: every row is
// tested again, the same rows shown) and "星际 -avatar >1gb".
void BM_FilterKeystroke5000Rows(benchmark::State& state) {
  TabRoutines routines;
  routines.film_search = [](const search::SearchRequest& request) {
    search::SearchOutcome outcome;
    outcome.source = request.source;
    outcome.request.status = http::RequestOutcome::Status::kOk;
    outcome.rows = SiteRows(1, kFilterRows);
    return outcome;
  };
  MainWindow window(routines);
  window.show();
  window.findChild<QTabWidget*>(QStringLiteral("高级选择夹1"))
      ->setCurrentIndex(MainWindow::kFilmTab);
  window.findChild<QPushButton*>(QStringLiteral("按钮_影视搜一搜"))->click();
  WaitForSearch(window, MainWindow::kFilmTab);
  QCoreApplication::processEvents();
  auto* box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_影视过滤"));
  const QString texts[] = {QString::fromUtf8("星际 1080p"), QString::fromUtf8("星际 -avatar >1gb"),
                           QString::fromUtf8("星际")};
  size_t i = 0;
  for (auto _ : state) {
    box->setText(texts[i++ % std::size(texts)]);
    QCoreApplication::processEvents();  // the list lays itself out and paints
  }
  state.counters["rows"] = kFilterRows;
}
BENCHMARK(BM_FilterKeystroke5000Rows)->Unit(benchmark::kMillisecond);

// Six sites' 1,000 rows arriving one site after the other in an all-sites list
// with merging on, through the list's own path (TabView::AppendRows). Timed:
// the last arrival alone (6,000 rows merged, the new rows listed) and all six.
void BM_MergeSixSitesOf1000Rows(benchmark::State& state) {
  const bool last_only = state.range(0) == 1;
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* keyword = new QLineEdit;
  auto* list = new QTreeWidget;
  list->setHeaderLabels({"序号", "名称", "大小", ".", "."});
  // As the form makes the window's lists.
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  layout->addWidget(keyword);
  layout->addWidget(list);
  page.resize(700, 420);
  page.show();
  TabView view(keyword, {}, list);
  std::vector<std::vector<search::ResultRow>> sites;
  for (int site = 1; site <= kSites; ++site) sites.push_back(SiteRows(site, kRowsPerSite));
  for (auto _ : state) {
    state.PauseTiming();
    view.BeginRun();
    for (int site = 0; site < kSites - (last_only ? 1 : 0); ++site) {
      view.AppendRows(sites[static_cast<size_t>(site)], search::ResourceSiteSource(site + 1), true);
    }
    state.ResumeTiming();
    for (int site = last_only ? kSites - 1 : 0; site < kSites; ++site) {
      view.AppendRows(sites[static_cast<size_t>(site)], search::ResourceSiteSource(site + 1), true);
    }
    QCoreApplication::processEvents();
  }
  state.counters["listed"] = list->topLevelItemCount();
}
BENCHMARK(BM_MergeSixSitesOf1000Rows)
    ->ArgName("last_arrival_only")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellox::app

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
