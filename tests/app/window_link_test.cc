// How workers hand their outcomes to the real window: whole outcomes in list
// order, superseded runs dropped, and a window that closes while workers run.

#include "app/window_link.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "tests/app/window_test_util.h"

namespace vellox::testing {
namespace {

using app::MainWindow;

std::string RowText(QTreeWidget* list, int row, int column) {
  return list->topLevelItem(row)->text(column).toStdString();
}

search::SearchOutcome Rows(const search::SearchRequest& request, const std::string& prefix,
                           int count) {
  search::SearchOutcome outcome;
  outcome.source = request.source;
  outcome.request.status = http::RequestOutcome::Status::kOk;
  for (int row = 0; row < count; ++row) {
    const std::string n = std::to_string(row + 1);
    outcome.rows.push_back(
        {std::string(n), L(prefix + " " + n), std::string(n + " MB"), std::string("link/" + n)});
  }
  return outcome;
}

TEST(WindowLinkTest, AnOutcomeArrivesWholeAndInOrder) {
  constexpr int kRows = 2000;
  app::TabRoutines routines;
  routines.film_search = [](const search::SearchRequest& request) {
    return Rows(request, "标题", kRows);
  };
  MainWindow window(routines);
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));

  auto* list = Find<QTreeWidget>(window, "超级列表框2");
  ASSERT_EQ(list->topLevelItemCount(), kRows);
  for (int row = 0; row < kRows; ++row) {
    const std::string n = std::to_string(row + 1);
    ASSERT_EQ(RowText(list, row, 0), n);
    ASSERT_EQ(RowText(list, row, 1), "标题 " + n);
    ASSERT_EQ(RowText(list, row, 2), n + " MB");
    ASSERT_EQ(RowText(list, row, 3), "link/" + n);
  }
}

// A slow page 1 must not spill into page 2: once the next command runs, the
// older worker's outcome goes nowhere, rows and status line alike.
TEST(WindowLinkTest, SupersededOutcomeIsDropped) {
  Gate old_started, release_old;
  app::TabRoutines routines;
  routines.cloud_search = [&](const search::SearchRequest& request) {
    if (request.page_counter == 0) {
      old_started.Open();
      release_old.Wait();
      auto outcome = Rows(request, "old", 2);
      outcome.request.status = http::RequestOutcome::Status::kTimeout;
      return outcome;
    }
    return Rows(request, "new", 1);
  };
  MainWindow window(routines);
  auto* list = Find<QTreeWidget>(window, "超级列表框1");
  Find<QPushButton>(window, "按钮_网盘搜一搜")->click();
  old_started.Wait();
  Find<QPushButton>(window, "按钮_网盘下一页")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kCloudTab));
  release_old.Open();
  ASSERT_TRUE(WaitFor(window, &MainWindow::workerEnded, MainWindow::kCloudTab));

  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(RowText(list, 0, 1), "new 1");
  EXPECT_TRUE(
      window.StatusText(MainWindow::kCloudTab).startsWith(QString::fromUtf8("专业搜索：1 条结果")))
      << window.StatusText(MainWindow::kCloudTab).toStdString();
  EXPECT_FALSE(window.Searching(MainWindow::kCloudTab));
}

// Closing the window while a worker still fetches: the worker ends normally
// and its outcome goes nowhere.
TEST(WindowLinkTest, ClosingTheWindowWhileAWorkerRuns) {
  Gate started, release;
  // Shared, so the worker may still be inside set_value when the test ends.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  app::TabRoutines routines;
  routines.film_search = [&started, &release, done](const search::SearchRequest& request) {
    started.Open();
    release.Wait();
    auto outcome = Rows(request, "late", 1);
    done->set_value();
    return outcome;
  };
  // The routine waits past the window's end: it runs on a pool that outlives
  // the window (the window's own would be joined by its destructor).
  search::TaskPool pool(2);
  routines.pool = &pool;
  auto window = std::make_unique<MainWindow>(routines);
  Find<QPushButton>(*window, "按钮_影视搜一搜")->click();
  started.Wait();
  window.reset();
  release.Open();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Give the worker time to post into the closed window; nothing may run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace vellox::testing
