// A search on each working tab of the real window (offscreen platform) against
// the sample sites on a loopback port of their own.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <chrono>

#include "app/main_window.h"
#include "app/workers.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_environment.h"
#include "tests/app/window_test_util.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

// Starts the sample sites on loopback port 0 so the system picks a free port, then points the
// built-in site roots at that server; the window is wired to real workers through
// `MakeTabRoutines`, so each search here makes real HTTP requests.
TEST(WindowSearchTest, EachTabListsTheSampleSitesRows) {
  tools::SampleSitesServer sites;
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  const search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  TestService service(roots);
  app::MainWindow window(app::MakeTabRoutines(service.get()));

  // clang-format off
  struct Case {
    app::MainWindow::Tab tab;
    const char *keyword_box, *radio, *button, *list;
    std::string link_root;
    const char* why;
  } cases[] = {
      {app::MainWindow::kFilmTab, "编辑框_影视关键字", "单选框_资源站3", "按钮_影视搜一搜",
       "超级列表框2", roots.ResourceSiteRoot3, "film tab, site 3"},
      {app::MainWindow::kCloudTab, "编辑框_网盘关键字", "单选框_专业搜", "按钮_网盘搜一搜",
       "超级列表框1", roots.ProSearchRoot, "cloud-disk tab, professional search"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The keyword has spaces on both sides, and the check after the search expects the box to hold
    // "星际" alone, so the window trims the keyword before searching.
    Find<QLineEdit>(window, c.keyword_box)->setText(QString::fromUtf8("  星际 "));
    Find<QRadioButton>(window, c.radio)->setChecked(true);
    Find<QPushButton>(window, c.button)->click();
    ASSERT_TRUE(WaitForSearch(window, c.tab));
    EXPECT_EQ(Find<QLineEdit>(window, c.keyword_box)->text().toStdString(), "星际");
    auto* list = Find<QTreeWidget>(window, c.list);
    // Each sample site answers one page with ten rows; a different count would mean rows from
    // another site or page had mixed in.
    ASSERT_EQ(list->topLevelItemCount(), 10);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = list->topLevelItem(i);
      // The 序号 column runs 1 to 10 in arrival order, and each link must start with the chosen
      // site's root, which shows the rows came from the selected radio's site.
      EXPECT_EQ(item->text(0).toStdString(), std::to_string(i + 1));
      EXPECT_TRUE(item->text(1).contains(QString::fromUtf8("星际")));
      EXPECT_FALSE(item->text(2).isEmpty());
      EXPECT_TRUE(item->text(3).startsWith(QString::fromStdString(c.link_root)));
    }
  }
}

// The status line under the tab says what the latest search got: rows from a
// site that answered, or why a site gave nothing; so does the empty list.
TEST(WindowSearchTest, StatusLineAfterAnAnsweredAndAnUnreachableSearch) {
  tools::SampleSitesServer sites;
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  // Port 1 on loopback has no listener, so site 2's connection is refused and its failure reason
  // can be checked exactly.
  roots.ResourceSiteRoot2 = "http://127.0.0.1:1/";  // nothing listens there
  TestService service(roots);
  app::MainWindow window(app::MakeTabRoutines(service.get()));
  Find<QTabWidget>(window, "高级选择夹1")->setCurrentIndex(app::MainWindow::kFilmTab);
  auto* status = Find<QLabel>(window, "标签_影视状态");
  // `isVisibleTo` is used because the window is never shown; only the current tab's status label
  // counts as visible.
  EXPECT_FALSE(Find<QLabel>(window, "标签_网盘状态")->isVisibleTo(&window))
      << "only the shown tab's status line is shown";
  EXPECT_TRUE(status->isVisibleTo(&window));
  Find<QLineEdit>(window, "编辑框_影视关键字")->setText(QString::fromUtf8("星际"));

  Find<QRadioButton>(window, "单选框_资源站1")->setChecked(true);
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
  // An answered search reads as site name, row count and elapsed time, so only the start and the
  // trailing " 秒" are fixed; the time varies from run to run.
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("资源站1：10 条结果，")))
      << status->text().toStdString();
  EXPECT_TRUE(status->text().endsWith(QString::fromUtf8(" 秒"))) << status->text().toStdString();

  Find<QRadioButton>(window, "单选框_资源站2")->setChecked(true);
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
  // A failed search names the site and the reason, and the empty list's placeholder repeats the
  // reason without the site name.
  EXPECT_EQ(status->text(), QString::fromUtf8("资源站2：无法连接（连接被拒绝）"));
  EXPECT_EQ(window.ListPlaceholder(app::MainWindow::kFilmTab),
            QString::fromUtf8("无法连接（连接被拒绝）"));
  EXPECT_EQ(Find<QTreeWidget>(window, "超级列表框2")->topLevelItemCount(), 0);
}

// All six sites at once: each site's rows come as soon as it answers, the
// slowest site sets no pace for the others, the list names each row's site,
// and the status line sums up with each site's own line in its tooltip.
TEST(WindowSearchTest, AllSitesAtOnceWithOneDownAndOneSlow) {
  tools::SampleSitesServer sites;
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  roots.ResourceSiteRoot4 = "http://127.0.0.1:1/";  // down
  TestService service(roots);
  app::MainWindow window(app::MakeTabRoutines(service.get()));
  auto* list = Find<QTreeWidget>(window, "超级列表框2");
  auto* status = Find<QLabel>(window, "标签_影视状态");
  auto* keyword = Find<QLineEdit>(window, "编辑框_影视关键字");
  keyword->setText(QString::fromUtf8("星际"));

  Gate slow;
  // The sixty-second delay keeps site 2 unanswered for the whole check, while site 4 fails at
  // once.
  sites.SetAnswerDelay(tools::SampleSite::kSite2, std::chrono::milliseconds(60000));
  // Ctrl+Return in the keyword box asks all six film sites at once.
  QTest::keyClick(keyword, Qt::Key_Return, Qt::ControlModifier);
  // Four sites' rows while site 2 still thinks.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 40; }, 30000))
      << list->topLevelItemCount();
  EXPECT_TRUE(window.Searching(app::MainWindow::kFilmTab));
  // "4/6" counts only sites that answered: site 4 failed, so it is not counted, and its own line
  // appears in the tooltip instead.
  EXPECT_TRUE(status->text().startsWith(
      QString::fromUtf8("全部站点：搜索中… 4/6 个站点回应，共 40 条结果")))
      << status->text().toStdString();
  EXPECT_TRUE(status->toolTip().contains(QString::fromUtf8("资源站2：搜索中…")));
  EXPECT_TRUE(status->toolTip().contains(QString::fromUtf8("资源站4：无法连接（连接被拒绝）")));
  EXPECT_FALSE(list->isColumnHidden(4)) << "rows of several sites: 来源 shown";
  EXPECT_EQ(list->headerItem()->text(4), QString::fromUtf8("来源"));
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    const QString site = item->text(4);
    ASSERT_TRUE(site.startsWith(QString::fromUtf8("资源站"))) << site.toStdString();
    // Any label other than 资源站1, 3 or 5 falls through to site 6's root; labels for site 2 are
    // skipped by the check below.
    const std::string root = site == QString::fromUtf8("资源站1")   ? roots.ResourceSiteRoot1
                             : site == QString::fromUtf8("资源站3") ? roots.ResourceSiteRoot3
                             : site == QString::fromUtf8("资源站5") ? roots.ResourceSiteRoot5
                                                                    : roots.ResourceSiteRoot6;
    if (site != QString::fromUtf8("资源站2")) {
      // Links start with the site's root minus its last seven characters, or else are magnet
      // links.
      EXPECT_TRUE(item->text(3).startsWith(QString::fromStdString(root).chopped(7)) ||
                  item->text(3).startsWith(QString::fromUtf8("magnet:")))
          << item->text(3).toStdString();
    }
  }

  // The delay is cleared so that site 2's second page answers promptly.
  sites.SetAnswerDelay(tools::SampleSite::kSite2, std::chrono::milliseconds(0));
  // A newer command supersedes all six: page 2 of every site.
  Find<QPushButton>(window, "按钮_影视下一页")->click();
  ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
  // 50 is five answering sites times ten, with site 4 still down; a stray page-1 row from the slow
  // site would raise the count.
  EXPECT_EQ(list->topLevelItemCount(), 50) << "five sites' second pages, nothing of page 1";
  EXPECT_EQ(
      status->text(),
      QString::fromUtf8("全部站点：5/6 个站点回应，共 50 条结果 · 资源站4 无法连接（连接被拒绝）"));
  EXPECT_EQ(Find<QLabel>(window, "标签_影视页面")->text(), "2");

  // A plain search asks the selected site alone again.
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
  // A plain search goes back to the single selected site: ten rows, the 来源 column hidden again,
  // and no per-site tooltip.
  EXPECT_EQ(list->topLevelItemCount(), 10);
  EXPECT_TRUE(list->isColumnHidden(4));
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("资源站1：10 条结果")));
  EXPECT_TRUE(status->toolTip().isEmpty());
}

// A site whose first mirror failed is asked at the mirror that answered first
// on the next search.
TEST(WindowSearchTest, TheMirrorThatAnsweredIsAskedFirst) {
  tools::SampleSitesServer sites;
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  TestServer failing;
  // The failing server returns 503 for every path.
  failing.Route("*", Respond(503, {}, ""));
  search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  const std::string good = roots.ResourceSiteRoot3;
  // The root holds two space-separated mirrors, with the failing one first and the sample site
  // second.
  roots.ResourceSiteRoot3 = failing.url("/site3/") + " " + good;
  TestService service(roots);
  app::MainWindow window(app::MakeTabRoutines(service.get()));
  Find<QRadioButton>(window, "单选框_资源站3")->setChecked(true);
  Find<QLineEdit>(window, "编辑框_影视关键字")->setText(QString::fromUtf8("星际"));
  for (int search = 0; search < 2; ++search) {
    Find<QPushButton>(window, "按钮_影视搜一搜")->click();
    ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
    EXPECT_EQ(Find<QTreeWidget>(window, "超级列表框2")->topLevelItemCount(), 10);
  }
  // Exactly one request reached the failing mirror: the first search tried it and fell back to the
  // next mirror, and the second search started at the mirror that had answered.
  EXPECT_EQ(failing.requests().size(), 1u) << "the second search went to the answering mirror";
}

}  // namespace
}  // namespace vellox::testing
