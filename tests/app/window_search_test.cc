// A search on each working tab of the real window (offscreen platform) against
// the sample sites on a loopback port of their own.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/main_window.h"
#include "app/workers.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_environment.h"
#include "tests/app/window_test_util.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

TEST(WindowSearchTest, EachTabListsTheSampleSitesRows) {
  tools::SampleSitesServer sites;
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  const search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  const auto cookies = http::NewMemoryCookieStore();
  const search::SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  app::MainWindow window(app::MakeTabRoutines(environment));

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
    Find<QLineEdit>(window, c.keyword_box)->setText(QString::fromUtf8("  星际 "));
    Find<QRadioButton>(window, c.radio)->setChecked(true);
    Find<QPushButton>(window, c.button)->click();
    ASSERT_TRUE(WaitForSearch(window, c.tab));
    EXPECT_EQ(Find<QLineEdit>(window, c.keyword_box)->text().toStdString(), "星际");
    auto* list = Find<QTreeWidget>(window, c.list);
    ASSERT_EQ(list->topLevelItemCount(), 10);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = list->topLevelItem(i);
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
  roots.ResourceSiteRoot2 = "http://127.0.0.1:1/";  // nothing listens there
  const auto cookies = http::NewMemoryCookieStore();
  const search::SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  app::MainWindow window(app::MakeTabRoutines(environment));
  Find<QTabWidget>(window, "高级选择夹1")->setCurrentIndex(app::MainWindow::kFilmTab);
  auto* status = Find<QLabel>(window, "标签_影视状态");
  EXPECT_FALSE(Find<QLabel>(window, "标签_网盘状态")->isVisibleTo(&window))
      << "only the shown tab's status line is shown";
  EXPECT_TRUE(status->isVisibleTo(&window));
  Find<QLineEdit>(window, "编辑框_影视关键字")->setText(QString::fromUtf8("星际"));

  Find<QRadioButton>(window, "单选框_资源站1")->setChecked(true);
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("资源站1：10 条结果，")))
      << status->text().toStdString();
  EXPECT_TRUE(status->text().endsWith(QString::fromUtf8(" 秒"))) << status->text().toStdString();

  Find<QRadioButton>(window, "单选框_资源站2")->setChecked(true);
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, app::MainWindow::kFilmTab));
  EXPECT_EQ(status->text(), QString::fromUtf8("资源站2：无法连接（连接被拒绝）"));
  EXPECT_EQ(window.ListPlaceholder(app::MainWindow::kFilmTab),
            QString::fromUtf8("无法连接（连接被拒绝）"));
  EXPECT_EQ(Find<QTreeWidget>(window, "超级列表框2")->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace vellox::testing
