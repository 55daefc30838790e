// The result tools of the real window (offscreen platform): the filter bar,
// rows of one torrent merged across sites, several rows at once, the download
// tool, what the window remembers across a restart, back pages from memory,
// and a double-click where no row is.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QCompleter>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStringListModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/link_handlers.h"
#include "app/main_window.h"
#include "app/page_cache.h"
#include "app/window_settings.h"
#include "app/workers.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/result_activation.h"
#include "search/search_environment.h"
#include "tests/app/window_test_util.h"
#include "tests/support/recording_user.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

using app::MainWindow;

struct Row {
  std::string title;
  std::string size;
  std::string link;
};

search::SearchOutcome Outcome(search::Source source, const std::vector<Row>& rows) {
  search::SearchOutcome outcome;
  outcome.source = source;
  outcome.request.status = http::RequestOutcome::Status::kOk;
  outcome.request.http_status = 200;
  int number = 0;
  for (const Row& row : rows) {
    outcome.rows.push_back({std::to_string(++number), row.title, row.size, row.link});
  }
  return outcome;
}

// The titles of the rows the list shows, in list order.
std::vector<std::string> ShownTitles(QTreeWidget* list) {
  std::vector<std::string> titles;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (!list->topLevelItem(i)->isHidden()) {
      titles.push_back(list->topLevelItem(i)->text(1).toStdString());
    }
  }
  return titles;
}

// The same, in any order: the sites of an all-sites list answer in any order.
std::multiset<std::string> ShownSet(QTreeWidget* list) {
  const std::vector<std::string> titles = ShownTitles(list);
  return {titles.begin(), titles.end()};
}

// The sites of a merged row's 来源 cell, in any order.
std::set<std::string> SitesOf(const QTreeWidgetItem* item) {
  std::set<std::string> sites;
  for (const QString& site : item->text(4).split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
    sites.insert(site.toStdString());
  }
  return sites;
}

// Triggers the action `caption` of the menu of row `row`; false when there
// was no such menu or action.
bool TriggerRowMenu(QTreeWidget* list, int row, const char* caption) {
  QMenu* menu = RowMenuByMouse(list, row);
  if (menu == nullptr) return false;
  QAction* action = MenuAction(menu, caption);
  if (action != nullptr) action->trigger();
  menu->close();
  return action != nullptr;
}

class FakeHandlers : public app::LinkHandlers {
 public:
  bool HasHandler(const std::string& scheme) override { return schemes.count(scheme) != 0; }
  void Open(const std::string& link) override { opened.push_back(link); }

  std::set<std::string> schemes;
  std::vector<std::string> opened;
};

class WindowToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { window_.show(); }

  // Lists each site's rows on the film tab: one site, or all six at once.
  QTreeWidget* ListFilm(std::map<int, std::vector<Row>> rows_by_site, bool all_sites) {
    app::TabRoutines routines;
    routines.film_search = [rows_by_site](const search::SearchRequest& request) {
      const auto it = rows_by_site.find(search::SiteNumber(request.source));
      return Outcome(request.source, it == rows_by_site.end() ? std::vector<Row>{} : it->second);
    };
    routines.resolve = [this](search::Source source, const std::string& link) {
      {
        std::lock_guard lock(mutex_);
        resolved_.push_back(search::SourceCaption(source) + " " + link);
      }
      return search::Resolution{search::Resolution::Action::kCopy, link, "磁力链接已复制", {}};
    };
    routines.user = &user_;
    window_.SetTabRoutines(routines);
    Find<QTabWidget>(window_, "高级选择夹1")->setCurrentIndex(MainWindow::kFilmTab);
    auto* keyword = Find<QLineEdit>(window_, "编辑框_影视关键字");
    if (all_sites) {
      QTest::keyClick(keyword, Qt::Key_Return, Qt::ControlModifier);
    } else {
      Find<QRadioButton>(window_,
                         ("单选框_资源站" + std::to_string(rows_by_site.begin()->first)).c_str())
          ->setChecked(true);
      Find<QPushButton>(window_, "按钮_影视搜一搜")->click();
    }
    EXPECT_TRUE(WaitForSearch(window_, MainWindow::kFilmTab));
    return Find<QTreeWidget>(window_, "超级列表框2");
  }

  QString FilmStatus() { return window_.StatusText(MainWindow::kFilmTab); }

  RecordingUser user_;
  std::mutex mutex_;
  std::vector<std::string> resolved_;  // guarded by mutex_
  MainWindow window_;
};

// Words must all be in the title, -words must not, a quoted phrase must be
// there as written, sizes must lie in the range; rows that fail are hidden,
// not removed, and the status line counts what is shown.
TEST_F(WindowToolsTest, FilterHidesRowsAndCountsTheShown) {
  // clang-format off
  const std::vector<Row> rows = {
      {"星际穿越 1080p BluRay", "2.1 GB", "l0"},
      {"星际穿越 720p CAM", "900 MB", "l1"},
      {"Interstellar 2014 1080p", "15 GB", "l2"},
      {"星际 迷航 合集", "45 GB", "l3"},
      {"流浪地球 4K", "未知", "l4"},
      {"星际穿越 导演剪辑版 1080P", "3.5 GB", "l5"},
  };
  struct Case {
    const char* filter;
    std::vector<int> shown;
    const char* why;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4, 5}, "no filter: every row"},
      {"星际", {0, 1, 3, 5}, "one word"},
      {"星际 1080p", {0, 5}, "every word, letter case folded"},
      {"星际 -cam", {0, 3, 5}, "an exclusion"},
      {"穿越 1080p", {0, 5}, "two words anywhere"},
      {"\"穿越 1080p\"", {0}, "the same as a phrase"},
      {">1GB <10GB", {0, 5}, "a size range; an unknown size fails it"},
      {">=15 gb", {2, 3}, "a lower bound, unit in lower case and apart"},
      {"ＣＡＭ", {1}, "full-width letters"},
      {"星际 -", {0, 1, 3, 5}, "a lone minus while typing"},
  };
  // clang-format on
  QTreeWidget* list = ListFilm({{1, rows}}, false);
  auto* box = Find<QLineEdit>(window_, "编辑框_影视过滤");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->placeholderText(), QString::fromUtf8("过滤结果"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    box->setText(QString::fromUtf8(c.filter));
    std::vector<std::string> expected;
    for (int i : c.shown) expected.push_back(rows[i].title);
    EXPECT_EQ(ShownTitles(list), expected);
    EXPECT_EQ(list->topLevelItemCount(), 6) << "hidden, not removed";
    const QString count = QString::fromUtf8("显示 %1 / 6 条").arg(c.shown.size());
    EXPECT_EQ(FilmStatus().contains(count), *c.filter != '\0') << FilmStatus().toStdString();
  }

  // The filter stays set for the next search.
  box->setText(QString::fromUtf8("-cam"));
  Find<QPushButton>(window_, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window_, MainWindow::kFilmTab));
  EXPECT_EQ(ShownTitles(list).size(), 5u);
  EXPECT_TRUE(FilmStatus().contains(QString::fromUtf8("显示 5 / 6 条")));

  // Escape in the box clears it; every row shows again.
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_EQ(ShownTitles(list).size(), 6u);
  EXPECT_FALSE(FilmStatus().contains(QString::fromUtf8("显示")));

  // Ctrl+F from the list puts the focus in the box.
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  list->setFocus();
  QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), box);
}

// Over an all-sites list the bar offers the sites; a site unticked hides its
// rows.
TEST_F(WindowToolsTest, FilterChoosesTheSitesOfAnAllSitesList) {
  QTreeWidget* list = ListFilm({{1, {{"甲 一", "1 GB", "a1"}, {"甲 二", "2 GB", "a2"}}},
                                {2, {{"乙 一", "3 GB", "b1"}}},
                                {4, {{"丁 一", "4 GB", "d1"}}}},
                               true);
  ASSERT_EQ(list->topLevelItemCount(), 4);
  QToolButton* sites = nullptr;
  for (QToolButton* button : list->findChildren<QToolButton*>()) {
    if (button->text() == QString::fromUtf8("来源 ▾")) sites = button;
  }
  ASSERT_NE(sites, nullptr);
  EXPECT_TRUE(sites->isVisibleTo(&window_));
  QMenu* menu = sites->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().size(), 3);
  QAction* site1 = MenuAction(menu, "资源站1");
  QAction* site4 = MenuAction(menu, "资源站4");
  ASSERT_TRUE(site1 != nullptr && site4 != nullptr);
  site1->trigger();  // unticked
  EXPECT_EQ(ShownSet(list), (std::multiset<std::string>{"乙 一", "丁 一"}));
  EXPECT_TRUE(FilmStatus().contains(QString::fromUtf8("显示 2 / 4 条")));
  site4->trigger();
  Find<QLineEdit>(window_, "编辑框_影视过滤")->setText(QString::fromUtf8("一"));
  EXPECT_EQ(ShownSet(list), (std::multiset<std::string>{"乙 一"}));
  site1->trigger();  // ticked again
  EXPECT_EQ(ShownSet(list), (std::multiset<std::string>{"甲 一", "乙 一"}));
}

// The same torrent on several sites is one row naming every site; the ▾
// menu's "合并相同结果" shows them apart again.
TEST_F(WindowToolsTest, RowsOfOneTorrentAreMergedAcrossSites) {
  const std::string hash = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
  const std::string upper = "C12FE1C06BBA254A9DC9F519B335AA7C1367A88A";
  // clang-format off
  QTreeWidget* list = ListFilm({
      {1, {{"星际穿越 1080p", "2.1 GB", "magnet:?xt=urn:btih:" + hash + "&dn=a"},
           {"ＡＢＣ　Movie 2020", "1.40 GB", "s1b"},
           {"Size Test", "1.00 GB", "s1c"}}},
      {3, {{"Interstellar", "2.2 GB", "magnet:?xt=urn:btih:" + upper},
           {"[abc] movie.2020", "1.40 GB", "s3b"},
           {"Size Test", "1.02 GB", "s3c"}}},
      {5, {{"星际穿越", "2.1 GB", "magnet:?dn=x&xt=urn:btih:" + hash}}},
  }, true);
  // clang-format on
  struct Case {
    std::set<std::string> sites;  // of one listed row
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {{"资源站1", "资源站3", "资源站5"}, "one infohash on three sites, titles aside"},
      {{"资源站1", "资源站3"}, "one title in other widths and marks, the same size"},
      {{"资源站1"}, "sizes 2 % apart are two torrents: site 1's"},
      {{"资源站3"}, "and site 3's"},
  };
  // clang-format on
  ASSERT_EQ(list->topLevelItemCount(), 4);
  std::multiset<std::set<std::string>> listed;
  for (int i = 0; i < list->topLevelItemCount(); ++i) listed.insert(SitesOf(list->topLevelItem(i)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(listed.count(c.sites), 1u);
  }
  EXPECT_FALSE(list->isColumnHidden(4)) << "来源 shows";

  // The merged row's menu offers each site's own link.
  QTreeWidgetItem* merged = nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (SitesOf(list->topLevelItem(i)).size() == 3) merged = list->topLevelItem(i);
  }
  ASSERT_NE(merged, nullptr);
  QMenu* menu = RowMenuByMouse(list, list->indexOfTopLevelItem(merged));
  ASSERT_NE(menu, nullptr);
  QAction* copy = MenuAction(menu, "复制下载链接");
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->menu(), nullptr) << "a submenu, one action per site";
  EXPECT_EQ(copy->menu()->actions().size(), 3);
  QAction* site3 = MenuAction(copy->menu(), "资源站3");
  ASSERT_NE(site3, nullptr);
  site3->trigger();
  menu->close();
  ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(resolved_, std::vector<std::string>{"资源站3 magnet:?xt=urn:btih:" + upper});
  }
  EXPECT_EQ(user_.events, (std::vector<std::string>{"clipboard magnet:?xt=urn:btih:" + upper,
                                                    "message 信息：: 磁力链接已复制"}));

  // Apart, and together again.
  QAction* merge =
      MenuAction(Find<QToolButton>(window_, "按钮_影视全部站点")->menu(), "合并相同结果");
  ASSERT_NE(merge, nullptr);
  EXPECT_TRUE(merge->isCheckable());
  EXPECT_TRUE(merge->isChecked()) << "on from the start";
  merge->trigger();
  EXPECT_EQ(list->topLevelItemCount(), 7);
  merge->trigger();
  EXPECT_EQ(list->topLevelItemCount(), 4);
}

// Shift selects a run of rows; Ctrl+C copies their titles in list order.
TEST_F(WindowToolsTest, ShiftSelectionAndCtrlCCopyTheTitles) {
  QTreeWidget* list = ListFilm(
      {{2,
        {{"t0", "1 GB", "l0"}, {"t1", "1 GB", "l1"}, {"t2", "1 GB", "l2"}, {"t3", "1 GB", "l3"}}}},
      false);
  const auto centre = [list](int row) {
    return list->visualItemRect(list->topLevelItem(row)).center();
  };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre(3));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(1));
  EXPECT_EQ(list->selectedItems().size(), 3);
  user_.events.clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(user_.events, std::vector<std::string>{"clipboard t1\nt2\nt3"});

  // Ctrl adds a row; a row the filter hides is not copied.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(0));
  Find<QLineEdit>(window_, "编辑框_影视过滤")->setText(QStringLiteral("-t2"));
  user_.events.clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(user_.events, std::vector<std::string>{"clipboard t0\nt1\nt3"});
}

// Copying the links of several rows resolves each (a few at a time, off the
// window's thread) and reports once: the links one a line, and the rows that
// gave none.
TEST(WindowBatchTest, SeveralLinksCopiedOneFailing) {
  TestServer server;
  std::atomic<int> asked{0};
  const auto detail = [&asked](std::string magnet) {
    return [&asked, magnet](const RecordedRequest&) {
      ++asked;
      return Reply{200,
                   {"Content-Type: text/html; charset=utf-8"},
                   "<a id=\"magnetDownload\" href=\"" + magnet + "\" class=\"btn btn-primary\">"};
    };
  };
  server.Route("/d1.html", detail("magnet:?xt=urn:btih:1111111111111111111111111111111111111111"));
  server.Route("/d2.html", detail("magnet:?xt=urn:btih:2222222222222222222222222222222222222222"));
  server.Route("/d4.html", detail("magnet:?xt=urn:btih:4444444444444444444444444444444444444444"));
  server.Route("/d3.html", [&asked](const RecordedRequest&) {
    ++asked;
    return Reply{404, {}, "gone"};
  });
  const auto cookies = http::NewMemoryCookieStore();
  const search::SearchEnvironment environment{search::SiteRoots(),
                                              {*cookies, platform::DefaultRequestEngine()}};
  TestService service(search::BuiltInSiteRoots());
  for (const bool through_service : {false, true}) {
    SCOPED_TRACE(through_service ? "through the search service" : "a resolve routine");
    RecordingUser user;
    app::TabRoutines routines;
    std::vector<Row> rows;
    for (int i = 1; i <= 4; ++i) {
      rows.push_back(
          {"标题 " + std::to_string(i), "1 GB", server.url("/d" + std::to_string(i) + ".html")});
    }
    routines.film_search = [rows](const search::SearchRequest& request) {
      return Outcome(request.source, rows);
    };
    if (through_service) {
      routines.service = &service.get();  // the program's path: the site's detail rule
    } else {
      routines.resolve = [&environment](search::Source source, const std::string& link) {
        return search::ResolveRow(source, link, environment);
      };
    }
    routines.user = &user;
    MainWindow window(routines);
    window.show();
    Find<QTabWidget>(window, "高级选择夹1")->setCurrentIndex(MainWindow::kFilmTab);
    Find<QRadioButton>(window, "单选框_资源站1")->setChecked(true);
    Find<QPushButton>(window, "按钮_影视搜一搜")->click();
    ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
    auto* list = Find<QTreeWidget>(window, "超级列表框2");
    list->selectAll();
    ASSERT_TRUE(TriggerRowMenu(list, 1, "复制下载链接"));
    ASSERT_TRUE(WaitForActivation(window, MainWindow::kFilmTab));
    EXPECT_EQ(asked.exchange(0), 4);
    EXPECT_EQ(user.events,
              (std::vector<std::string>{
                  "clipboard magnet:?xt=urn:btih:1111111111111111111111111111111111111111\n"
                  "magnet:?xt=urn:btih:2222222222222222222222222222222222222222\n"
                  "magnet:?xt=urn:btih:4444444444444444444444444444444444444444",
                  "message 信息：: 已复制 3 个链接，1 个失败\n标题 3"}));
    // The rows copied are drawn muted; the failed one is not.
    const QColor muted(128, 128, 128);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list->topLevelItem(i)->foreground(1).color() == muted, i != 2);
    }
  }
}

// A selection of more rows than one batch takes: the first are resolved, and
// the message says how many were left.
TEST_F(WindowToolsTest, SeveralLinksAreResolvedABatchAtATime) {
  std::vector<Row> rows;
  for (int i = 0; i < 103; ++i) {
    rows.push_back({"t" + std::to_string(i), "1 GB", "magnet:?xt=urn:btih:" + std::to_string(i)});
  }
  QTreeWidget* list = ListFilm({{2, rows}}, false);
  list->selectAll();
  user_.events.clear();
  ASSERT_TRUE(TriggerRowMenu(list, 0, "复制下载链接"));
  ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(resolved_.size(), 100u);
  }
  ASSERT_EQ(user_.events.size(), 2u);
  EXPECT_EQ(user_.events[1],
            "message 信息：: 已复制 100 个链接，另有 3 行未处理（一次最多 100 行）");
}

// "用下载工具打开" resolves the row and hands its link to the program the
// desktop has for the link's scheme; without one it is disabled.
TEST_F(WindowToolsTest, OpenWithTheDownloadTool) {
  struct Case {
    std::set<std::string> schemes;
    std::string link;
    bool enabled;
    std::vector<std::string> opened;
    std::vector<std::string> events;
    const char* why;
  };
  const std::string magnet = "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
  // clang-format off
  // Each case its own link: a link opened once stays muted for the session.
  const std::vector<Case> cases = {
      {{"magnet"}, magnet + "&dn=1", true, {magnet + "&dn=1"}, {},
       "a magnet link and a program for it"},
      {{}, magnet + "&dn=2", false, {}, {}, "no program for any download link"},
      {{"ed2k"}, magnet + "&dn=3", true, {}, {"message 信息：: 没有可打开此链接的下载工具"},
       "a program, but not for this link's scheme"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeHandlers handlers;
    handlers.schemes = c.schemes;
    window_.SetLinkHandlers(&handlers);
    QTreeWidget* list = ListFilm({{2, {{"片名", "1 GB", c.link}}}}, false);
    user_.events.clear();
    QMenu* menu = RowMenuByMouse(list, 0);
    ASSERT_NE(menu, nullptr);
    QAction* open = MenuAction(menu, "用下载工具打开");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->isEnabled(), c.enabled);
    if (open->isEnabled()) {
      open->trigger();
      menu->close();
      ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
    } else {
      menu->close();
    }
    EXPECT_EQ(handlers.opened, c.opened);
    EXPECT_EQ(user_.events, c.events);
    EXPECT_EQ(list->topLevelItem(0)->foreground(1).color() == QColor(128, 128, 128),
              !c.opened.empty())
        << "opened: muted";
    window_.SetLinkHandlers(nullptr);
  }
}

// A double-click where no row is says so, as for a row without a link.
TEST_F(WindowToolsTest, DoubleClickWhereNoRowIs) {
  QTreeWidget* list = ListFilm({{2, {{"片名", "1 GB", "magnet:?xt=urn:btih:x"}}}}, false);
  user_.events.clear();
  const QPoint below(10, list->viewport()->height() - 5);
  ASSERT_EQ(list->itemAt(below), nullptr);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
  EXPECT_EQ(user_.events, std::vector<std::string>{"message 信息：: 请选择目录"});
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(resolved_.empty());
}

// A folder for the user's configuration, set as XDG_CONFIG_HOME while the
// test runs.
class ConfigHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellox-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    if (const char* old = getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", directory_.c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(directory_);
  }
  std::filesystem::path directory_;
  std::optional<std::string> old_;
};

app::TabRoutines QuickRoutines() {
  app::TabRoutines routines;
  auto search = [](const search::SearchRequest& request) {
    return Outcome(request.source, {{"甲", "1 GB", "a"}, {"乙", "2 GB", "b"}});
  };
  routines.film_search = search;
  routines.cloud_search = search;
  return routines;
}

// Size, columns, sort, tab, radio buttons, keyword histories, filters and the
// merge toggle survive a restart with the same configuration folder.
TEST_F(ConfigHomeTest, TheWindowRemembersAcrossARestart) {
  const std::optional<QString> file = app::WindowSettingsFile();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->toStdString(), (directory_ / "vellox" / "vellox.conf").string());
  {
    MainWindow window(QuickRoutines());
    window.RememberIn(file);
    window.show();
    window.resize(900, 600);
    auto* film_list = Find<QTreeWidget>(window, "超级列表框2");
    Find<QTabWidget>(window, "高级选择夹1")->setCurrentIndex(MainWindow::kFilmTab);
    Find<QRadioButton>(window, "单选框_资源站3")->setChecked(true);
    for (const char* keyword : {"星际", "流浪地球", "星际"}) {
      Find<QLineEdit>(window, "编辑框_影视关键字")->setText(QString::fromUtf8(keyword));
      Find<QPushButton>(window, "按钮_影视搜一搜")->click();
      ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
    }
    film_list->setColumnWidth(2, 111);
    film_list->header()->setSortIndicator(2, Qt::DescendingOrder);
    Find<QLineEdit>(window, "编辑框_影视过滤")->setText(QStringLiteral("-cam"));
    MenuAction(Find<QToolButton>(window, "按钮_影视全部站点")->menu(), "合并相同结果")->trigger();
    window.close();
  }
  ASSERT_TRUE(std::filesystem::exists(directory_ / "vellox" / "vellox.conf"));

  MainWindow window(QuickRoutines());
  window.RememberIn(app::WindowSettingsFile());
  window.show();
  EXPECT_EQ(window.size(), QSize(900, 600));
  EXPECT_EQ(Find<QTabWidget>(window, "高级选择夹1")->currentIndex(), MainWindow::kFilmTab);
  EXPECT_TRUE(Find<QRadioButton>(window, "单选框_资源站3")->isChecked());
  auto* film_list = Find<QTreeWidget>(window, "超级列表框2");
  EXPECT_EQ(film_list->columnWidth(2), 111);
  EXPECT_EQ(film_list->header()->sortIndicatorSection(), 2);
  EXPECT_EQ(film_list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_TRUE(film_list->isColumnHidden(3)) << "the link column stays hidden";
  auto* keyword = Find<QLineEdit>(window, "编辑框_影视关键字");
  ASSERT_NE(keyword->completer(), nullptr);
  auto* model = qobject_cast<QStringListModel*>(keyword->completer()->model());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->stringList(),
            QStringList({QString::fromUtf8("星际"), QString::fromUtf8("流浪地球")}))
      << "newest first, once each";
  EXPECT_EQ(Find<QLineEdit>(window, "编辑框_影视过滤")->text(), QStringLiteral("-cam"));
  EXPECT_FALSE(MenuAction(Find<QToolButton>(window, "按钮_影视全部站点")->menu(), "合并相同结果")
                   ->isChecked());

  // The first search after the start keeps the remembered order.
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  EXPECT_EQ(film_list->header()->sortIndicatorSection(), 2);
  EXPECT_EQ(film_list->topLevelItem(0)->text(1), QString::fromUtf8("乙")) << "largest first";
}

// History: at most 100 keywords, and "清除历史" empties it (and the file).
TEST_F(ConfigHomeTest, KeywordHistoryIsBoundedAndCanBeCleared) {
  MainWindow window(QuickRoutines());
  window.RememberIn(app::WindowSettingsFile());
  window.show();
  auto* keyword = Find<QLineEdit>(window, "编辑框_网盘关键字");
  auto* search = Find<QPushButton>(window, "按钮_网盘搜一搜");
  for (int i = 0; i < 105; ++i) {
    keyword->setText(QString::number(i));
    search->click();
    ASSERT_TRUE(WaitForSearch(window, MainWindow::kCloudTab));
  }
  auto* model = qobject_cast<QStringListModel*>(keyword->completer()->model());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->stringList().size(), 100);
  EXPECT_EQ(model->stringList().first(), QStringLiteral("104"));
  EXPECT_EQ(model->stringList().last(), QStringLiteral("5"));
  {
    // Saved after each search, not only at close.
    MainWindow other(QuickRoutines());
    other.RememberIn(app::WindowSettingsFile());
    auto* other_model = qobject_cast<QStringListModel*>(
        Find<QLineEdit>(other, "编辑框_网盘关键字")->completer()->model());
    EXPECT_EQ(other_model->stringList().size(), 100);
  }

  // The box's own menu offers to clear it.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                          keyword->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(keyword, &event);
  QMenu* menu = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr;
  }));
  QAction* clear = MenuAction(menu, "清除历史");
  ASSERT_NE(clear, nullptr);
  clear->trigger();
  menu->close();
  EXPECT_TRUE(model->stringList().isEmpty());
  MainWindow later(QuickRoutines());
  later.RememberIn(app::WindowSettingsFile());
  auto* later_model = qobject_cast<QStringListModel*>(
      Find<QLineEdit>(later, "编辑框_网盘关键字")->completer()->model());
  EXPECT_TRUE(later_model->stringList().isEmpty());
}

// No HOME and no XDG_CONFIG_HOME: no place, nothing remembered.
TEST_F(ConfigHomeTest, NoHomeRemembersNothing) {
  const char* home = getenv("HOME");
  const std::optional<std::string> old_home =
      home ? std::optional<std::string>(home) : std::nullopt;
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(app::WindowSettingsFile().has_value());
  if (old_home) setenv("HOME", old_home->c_str(), 1);
}

// Going back to a page fetched a moment ago lists it from memory, without a
// request; F5 and a new search ask again; the next page always asks.
TEST(WindowPageCacheTest, TheBackPageComesWithoutARequest) {
  TestServer server;
  std::atomic<int> requests{0};
  server.Route("*", [&](const RecordedRequest& request) {
    ++requests;
    // ".../search/KEYWORD/PAGE-1.html": the page number before "-1.html".
    const std::string& target = request.target;
    const size_t end = target.rfind("-1.html");
    const size_t start = target.rfind('/', end) + 1;
    const int page = std::stoi(target.substr(start, end - start));
    return Reply{200,
                 {"Content-Type: text/html; charset=utf-8"},
                 tools::ResultPage(tools::SampleSite::kSite3, "星际", page, 10,
                                   server.url("").substr(0, server.url("").size()))};
  });
  search::SiteRoots roots = search::BuiltInSiteRoots();
  roots.ResourceSiteRoot3 = server.url("/");
  TestService service(roots);
  MainWindow window(app::MakeTabRoutines(service.get()));
  window.show();
  Find<QTabWidget>(window, "高级选择夹1")->setCurrentIndex(MainWindow::kFilmTab);
  Find<QRadioButton>(window, "单选框_资源站3")->setChecked(true);
  Find<QLineEdit>(window, "编辑框_影视关键字")->setText(QString::fromUtf8("星际"));
  auto* list = Find<QTreeWidget>(window, "超级列表框2");
  const auto first_title = [list] { return list->topLevelItem(0)->text(1).toStdString(); };

  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  ASSERT_EQ(list->topLevelItemCount(), 10);
  const std::string page0 = first_title();
  Find<QPushButton>(window, "按钮_影视下一页")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  EXPECT_EQ(requests.load(), 2);
  EXPECT_FALSE(window.StatusText(MainWindow::kFilmTab).contains(QString::fromUtf8("（缓存）")));

  Find<QPushButton>(window, "按钮_影视上一页")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  EXPECT_EQ(requests.load(), 2) << "the back page came from memory";
  EXPECT_EQ(list->topLevelItemCount(), 10);
  EXPECT_EQ(first_title(), page0);
  EXPECT_TRUE(window.StatusText(MainWindow::kFilmTab).contains(QString::fromUtf8("（缓存）")))
      << window.StatusText(MainWindow::kFilmTab).toStdString();

  // F5 asks again.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  list->setFocus();
  QTest::keyClick(list, Qt::Key_F5);
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  EXPECT_EQ(requests.load(), 3);
  EXPECT_FALSE(window.StatusText(MainWindow::kFilmTab).contains(QString::fromUtf8("（缓存）")));
  // The next page asks though it was fetched a moment ago.
  Find<QPushButton>(window, "按钮_影视下一页")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  EXPECT_EQ(requests.load(), 4);
  // A new search asks.
  Find<QPushButton>(window, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window, MainWindow::kFilmTab));
  EXPECT_EQ(requests.load(), 5);
}

// Pages are kept five minutes, twenty at most, the oldest going first.
TEST(PageCacheTest, PagesAreKeptFiveMinutesAndTwentyAtMost) {
  app::PageCache::Clock::time_point now{};
  app::PageCache cache([&now] { return now; });
  const auto key = [](int page) { return app::PageKey{1, "资源站3", "星际", page}; };
  search::SearchOutcome outcome;
  outcome.rows.push_back({"1", "甲", "1 GB", "a"});
  cache.Put(key(0), {outcome});
  now += std::chrono::minutes(4);
  ASSERT_NE(cache.Find(key(0)), nullptr);
  EXPECT_EQ(cache.Find(key(0))->front().rows, outcome.rows);
  EXPECT_EQ(cache.Find(app::PageKey{1, "资源站3", "星际", 1}), nullptr) << "another page";
  EXPECT_EQ(cache.Find(app::PageKey{1, "资源站2", "星际", 0}), nullptr) << "another site";
  EXPECT_EQ(cache.Find(app::PageKey{1, "资源站3", "流浪", 0}), nullptr) << "another keyword";
  EXPECT_EQ(cache.Find(app::PageKey{0, "资源站3", "星际", 0}), nullptr) << "another tab";
  now += std::chrono::minutes(1) + std::chrono::seconds(1);
  EXPECT_EQ(cache.Find(key(0)), nullptr) << "older than five minutes";

  for (int page = 0; page < 25; ++page) cache.Put(key(page), {outcome});
  EXPECT_EQ(cache.size(), app::kMaxCachedPages);
  EXPECT_EQ(cache.Find(key(4)), nullptr) << "the oldest went";
  EXPECT_NE(cache.Find(key(5)), nullptr);
  EXPECT_NE(cache.Find(key(24)), nullptr);
}

}  // namespace
}  // namespace vellox::testing
