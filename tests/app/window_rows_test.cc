// What the real window does with a result row (offscreen platform): a
// double-click, Enter and the row menu resolve it off the window's thread by
// the rule of the site that listed it, a newer action supersedes an older one,
// Ctrl+C and the menu copy or open at once; headers sort; long titles show in
// a tooltip; the status line names the selected row's page.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "tests/app/window_test_util.h"
#include "tests/support/recording_user.h"

namespace vellox::testing {
namespace {

using app::MainWindow;

struct Row {
  const char* number;
  const char* title;
  const char* size;
  std::string link;
};

// Rows 1..count, titled "标题 N", each with the link `link_prefix` + N.
std::vector<Row> Numbered(int count, const std::string& link_prefix) {
  static const char* const kNumbers[] = {"1", "2", "3", "4"};
  static const char* const kTitles[] = {"标题 1", "标题 2", "标题 3", "标题 4"};
  std::vector<Row> rows;
  for (int i = 0; i < count && i < 4; ++i) {
    rows.push_back({kNumbers[i], kTitles[i], "1 MB", link_prefix + std::to_string(i + 1)});
  }
  return rows;
}

class WindowRowsTest : public ::testing::Test {
 protected:
  struct Resolved {
    search::Source source;
    std::string link;
    bool on_gui_thread;
  };

  void SetUp() override { window_.show(); }

  void TearDown() override {
    // Every resolution has ended here: nothing is left to write into the test.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(held_, nullptr);
  }

  app::TabRoutines Routines(std::vector<Row> rows) {
    app::TabRoutines routines;
    auto search = [rows](const search::SearchRequest& request) {
      search::SearchOutcome outcome;
      outcome.source = request.source;
      outcome.request.status = http::RequestOutcome::Status::kOk;
      outcome.request.http_status = 200;
      for (const Row& row : rows) {
        outcome.rows.push_back({L(row.number), L(row.title), L(row.size), L(row.link)});
      }
      return outcome;
    };
    routines.film_search = search;
    routines.cloud_search = search;
    const std::thread::id gui_thread = std::this_thread::get_id();
    routines.resolve = [this, gui_thread](search::Source source, const std::string& link) {
      Gate* hold = nullptr;
      {
        std::lock_guard lock(mutex_);
        resolved_.push_back({source, link, std::this_thread::get_id() == gui_thread});
        if (link == held_link_) {
          hold = held_;
          held_link_.clear();  // only the next resolution of the link waits
        }
      }
      if (hold != nullptr) hold->Wait();
      if (search::IsResourceSite(source)) {
        return search::Resolution{search::Resolution::Action::kCopy, link, L("已复制"), {}};
      }
      return search::Resolution{search::Resolution::Action::kOpen, link, {}, {}};
    };
    routines.user = &user_;
    return routines;
  }

  // Lists `rows` on `tab` with `radio` selected, as a search does.
  QTreeWidget* List(MainWindow::Tab tab, const char* radio, std::vector<Row> rows) {
    const bool film = tab == MainWindow::kFilmTab;
    window_.SetTabRoutines(Routines(std::move(rows)));
    Find<QTabWidget>(window_, "高级选择夹1")->setCurrentIndex(tab);
    Find<QRadioButton>(window_, radio)->setChecked(true);
    Find<QPushButton>(window_, film ? "按钮_影视搜一搜" : "按钮_网盘搜一搜")->click();
    EXPECT_TRUE(WaitForSearch(window_, tab));
    return Find<QTreeWidget>(window_, film ? "超级列表框2" : "超级列表框1");
  }

  // The next resolution of `link` waits at `gate` until the test opens it.
  void Hold(const std::string& link, Gate* gate) {
    std::lock_guard lock(mutex_);
    held_link_ = link;
    held_ = gate;
  }
  void Release() {
    Gate* gate;
    {
      std::lock_guard lock(mutex_);
      gate = held_;
      held_ = nullptr;
    }
    if (gate != nullptr) gate->Open();
  }
  std::vector<Resolved> resolved() {
    std::lock_guard lock(mutex_);
    return resolved_;
  }
  size_t resolve_calls() { return resolved().size(); }

  RecordingUser user_;
  std::mutex mutex_;
  std::vector<Resolved> resolved_;  // guarded by mutex_
  std::string held_link_;           // guarded by mutex_
  Gate* held_ = nullptr;            // guarded by mutex_
  MainWindow window_;
};

TEST_F(WindowRowsTest, ADoubleClickResolvesOffTheWindowThread) {
  QTreeWidget* list =
      List(MainWindow::kFilmTab, "单选框_资源站3", Numbered(3, "http://site3.test/detail/"));
  Gate gate;
  Hold("http://site3.test/detail/2", &gate);
  DoubleClickRow(list, 1);

  // The window goes on while the detail page is fetched: a timer fires, the
  // list shows it is busy, nothing has reached the desktop yet.
  bool fired = false;
  QTimer::singleShot(10, &window_, [&fired] { fired = true; });
  ASSERT_TRUE(RunUntil([&] { return fired && resolve_calls() == 1; }));
  EXPECT_TRUE(window_.Resolving(MainWindow::kFilmTab));
  EXPECT_EQ(list->viewport()->cursor().shape(), Qt::BusyCursor);
  EXPECT_TRUE(user_.events.empty());

  Release();
  ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
  EXPECT_EQ(user_.events, (std::vector<std::string>{"clipboard http://site3.test/detail/2",
                                                    "message 信息：: 已复制"}));
  const std::vector<Resolved> seen = resolved();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].source, search::Source::kSite3);
  EXPECT_EQ(seen[0].link, "http://site3.test/detail/2");
  EXPECT_FALSE(seen[0].on_gui_thread);
  EXPECT_FALSE(window_.Resolving(MainWindow::kFilmTab));
  EXPECT_NE(list->viewport()->cursor().shape(), Qt::BusyCursor);
}

// Row 0's resolution is held; a newer action on row 1 comes first, and row
// 0's result, when it comes, reaches neither the clipboard nor a message box.
TEST_F(WindowRowsTest, ANewerActionSupersedesAnOlderOne) {
  struct Case {
    std::function<void(QTreeWidget*)> act;
    bool resolves;  // the newer action is itself resolved off the thread
    std::vector<std::string> events;
    const char* why;
  };
  const std::vector<std::string> resolved_row_1 = {"clipboard magnet:2", "message 信息：: 已复制"};
  const std::vector<std::string> copied_title = {"clipboard 标题 2"};
  const Case cases[] = {
      {[](QTreeWidget* list) { DoubleClickRow(list, 1); }, true, resolved_row_1,
       "a double-click on another row"},
      {[](QTreeWidget* list) { DoubleClickRow(list, 0); },
       true,
       {"clipboard magnet:1", "message 信息：: 已复制"},
       "a second double-click on the same row"},
      {[](QTreeWidget* list) {
         list->setCurrentItem(list->topLevelItem(1));
         QTest::keyClick(list, Qt::Key_Return);
       },
       true, resolved_row_1, "Enter on another row"},
      {[](QTreeWidget* list) {
         list->setCurrentItem(list->topLevelItem(1));
         QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
       },
       false, copied_title, "Ctrl+C"},
      {[](QTreeWidget* list) {
         QMenu* menu = RowMenuByMouse(list, 1);
         ASSERT_NE(menu, nullptr);
         MenuAction(menu, "复制标题")->trigger();
         menu->close();
       },
       false, copied_title, "the menu's 复制标题"},
  };
  QTreeWidget* list = List(MainWindow::kFilmTab, "单选框_资源站2", Numbered(2, "magnet:"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    user_.events.clear();
    const size_t calls = resolve_calls();
    Gate gate;
    Hold("magnet:1", &gate);
    DoubleClickRow(list, 0);
    ASSERT_TRUE(RunUntil([&] { return resolve_calls() == calls + 1; }));
    c.act(list);
    if (c.resolves) {
      ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
    }
    EXPECT_EQ(user_.events, c.events);
    EXPECT_FALSE(window_.Resolving(MainWindow::kFilmTab));
    Release();
    ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
    EXPECT_EQ(user_.events, c.events) << "the older result went nowhere";
  }
}

// Rows keep the site or mode that listed them: switching the radio buttons
// afterwards changes how new searches ask, not how listed rows resolve.
TEST_F(WindowRowsTest, EachRowResolvesByTheSiteThatListedIt) {
  struct Case {
    MainWindow::Tab tab;
    const char* listed_with;
    const char* selected_later;
    search::Source resolved_by;
  };
  const Case cases[] = {
      {MainWindow::kFilmTab, "单选框_资源站4", "单选框_资源站3", search::Source::kSite4},
      {MainWindow::kFilmTab, "单选框_资源站6", "单选框_资源站2", search::Source::kSite6},
      {MainWindow::kCloudTab, "单选框_专业搜", "单选框_综合搜", search::Source::kProfessional},
      {MainWindow::kCloudTab, "单选框_综合搜", "单选框_专业搜", search::Source::kComprehensive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed_with);
    QTreeWidget* list = List(c.tab, c.listed_with, Numbered(1, "http://site.test/"));
    Find<QRadioButton>(window_, c.selected_later)->setChecked(true);
    DoubleClickRow(list, 0);
    ASSERT_TRUE(WaitForActivation(window_, c.tab));
    ASSERT_FALSE(resolved().empty());
    EXPECT_EQ(resolved().back().source, c.resolved_by);
  }
}

TEST_F(WindowRowsTest, EnterCtrlCAndTheRowMenu) {
  enum How { kEnter, kCtrlC, kMouseMenu, kMenuKey };
  struct Case {
    MainWindow::Tab tab;
    std::string link;
    How how;
    const char* action;  // the menu's
    bool enabled;
    std::vector<std::string> events;
    const char* why;
  };
  const std::string page = "http://site.test/detail/1.html";
  // clang-format off
  const Case cases[] = {
      {MainWindow::kFilmTab, page, kEnter, nullptr, true,
       {"clipboard " + page, "message 信息：: 已复制"}, "Enter resolves as a double-click does"},
      {MainWindow::kFilmTab, page, kCtrlC, nullptr, true, {"clipboard 标题 1"}, "Ctrl+C copies the title"},
      {MainWindow::kFilmTab, page, kMouseMenu, "复制下载链接", true,
       {"clipboard " + page, "message 信息：: 已复制"}, "the film list's double-click action"},
      {MainWindow::kCloudTab, page, kMouseMenu, "打开分享页面", true, {"open " + page},
       "the cloud list's double-click action"},
      {MainWindow::kFilmTab, page, kMenuKey, "复制标题", true, {"clipboard 标题 1"},
       "the Menu key opens the menu too"},
      {MainWindow::kFilmTab, page, kMouseMenu, "在浏览器中打开", true, {"open " + page},
       "the row's own page in the browser"},
      {MainWindow::kCloudTab, page, kMenuKey, "复制页面地址", true, {"clipboard " + page},
       "the row's own page address"},
      {MainWindow::kFilmTab, "magnet:?xt=1", kMouseMenu, "在浏览器中打开", false, {},
       "a row whose link is no web page has no page to open"},
      {MainWindow::kFilmTab, "magnet:?xt=1", kMouseMenu, "复制页面地址", false, {},
       "nor a page address"},
      {MainWindow::kCloudTab, "http://site.test/\x1b]0;x\x07", kMouseMenu, "在浏览器中打开", false,
       {}, "nor a web address with control bytes"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const bool film = c.tab == MainWindow::kFilmTab;
    QTreeWidget* list =
        List(c.tab, film ? "单选框_资源站1" : "单选框_专业搜", {{"1", "标题 1", "1 MB", c.link}});
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(0));
    user_.events.clear();
    if (c.how == kEnter) QTest::keyClick(list, Qt::Key_Return);
    if (c.how == kCtrlC) QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    if (c.action != nullptr) {
      if (c.how == kMenuKey) QTest::keyClick(list, Qt::Key_Menu);
      QMenu* menu = c.how == kMenuKey ? qobject_cast<QMenu*>(QApplication::activePopupWidget())
                                      : RowMenuByMouse(list, 0);
      ASSERT_NE(menu, nullptr);
      std::vector<QString> captions;
      for (QAction* action : menu->actions()) captions.push_back(action->text());
      std::vector<QString> expected = {
          QString::fromUtf8(film ? "复制下载链接" : "打开分享页面"), QString::fromUtf8("复制标题"),
          QString::fromUtf8("在浏览器中打开"), QString::fromUtf8("复制页面地址")};
      if (film) expected.push_back(QString::fromUtf8("用下载工具打开"));
      EXPECT_EQ(captions, expected);
      QAction* action = MenuAction(menu, c.action);
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->isEnabled(), c.enabled);
      if (action->isEnabled()) action->trigger();
      menu->close();
    }
    // A resolution's effects come once the window's thread has it back.
    if (window_.Resolving(c.tab)) {
      ASSERT_TRUE(WaitForActivation(window_, c.tab));
    }
    EXPECT_EQ(user_.events, c.events);
  }
}

// The arrival index of every row, in the order the list shows them (each
// row's link is "row" and its index).
std::vector<int> ShownOrder(QTreeWidget* list) {
  std::vector<int> order;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    order.push_back(list->topLevelItem(row)->text(3).mid(3).toInt());
  }
  return order;
}

void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* header = list->header();
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->viewport()->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

TEST_F(WindowRowsTest, HeaderClicksSortTheRows) {
  // Numbers repeat as when several sites' rows share a list.
  // clang-format off
  const std::vector<Row> rows = {
      {"1", "中国 第10集", "1.5 GB", "row0"},
      {"2", "阿里 合集", "700MB", "row1"},
      {"3", "北京 第2集", "未知", "row2"},
      {"1", "中国 第2集", "2 gb", "row3"},
      {"10", "", "512 KB", "row4"},
      {"4", "北京 第10集", "", "row5"},
      {"5", "阿里 合集", "1.5GB", "row6"},
  };
  struct Case {
    int column;
    std::vector<int> first_click;   // ascending
    std::vector<int> second_click;  // descending
    const char* why;
  };
  const Case cases[] = {
      {0, {0, 3, 1, 2, 5, 6, 4}, {4, 6, 5, 2, 1, 0, 3},
       "序号 as numbers, equal numbers in the order they came"},
      {1, {1, 6, 2, 5, 3, 0, 4}, {0, 3, 5, 2, 1, 6, 4},
       "名称 in Chinese order, numbers inside as numbers, an empty title last"},
      {2, {4, 1, 0, 6, 3, 2, 5}, {3, 0, 6, 1, 4, 2, 5},
       "大小 by the size it names, 未知 and empty last either way"},
  };
  // clang-format on
  QTreeWidget* list = List(MainWindow::kFilmTab, "单选框_资源站1", rows);
  ASSERT_EQ(ShownOrder(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ClickHeader(list, c.column);
    EXPECT_EQ(list->header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(ShownOrder(list), c.first_click);
    ClickHeader(list, c.column);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(ShownOrder(list), c.second_click);
  }

  // A sorted row resolves as itself.
  DoubleClickRow(list, 0);
  ASSERT_TRUE(WaitForActivation(window_, MainWindow::kFilmTab));
  EXPECT_EQ(resolved().back().link, "row3");

  // A new command lists its rows as they come again.
  Find<QPushButton>(window_, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window_, MainWindow::kFilmTab));
  EXPECT_EQ(list->header()->sortIndicatorSection(), -1);
  EXPECT_EQ(ShownOrder(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(WindowRowsTest, ATitleCutShortShowsWholeInATooltip) {
  const std::string long_title = "星际穿越 " + std::string(300, 'x');
  QTreeWidget* list =
      List(MainWindow::kFilmTab, "单选框_资源站1",
           {{"1", "星际穿越", "1 MB", "row0"}, {"2", long_title.c_str(), "", "row1"}});
  const auto hover = [list](int row) {
    const QPoint at = list->visualItemRect(list->topLevelItem(row)).topLeft() +
                      QPoint(list->columnViewportPosition(1) + 10, 5);
    QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &event);
  };
  hover(0);
  EXPECT_FALSE(QToolTip::isVisible()) << "a title that fits has no tooltip";
  hover(1);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), long_title);
  QToolTip::hideText();
}

// The status line keeps the outcome and adds the selected row's page address.
TEST_F(WindowRowsTest, StatusLineNamesTheSelectedRowsPage) {
  QTreeWidget* list =
      List(MainWindow::kFilmTab, "单选框_资源站1",
           {{"1", "a", "", "http://site.test/detail/1.html"}, {"2", "b", "", "magnet:?xt=2"}});
  const QString outcome = window_.StatusText(MainWindow::kFilmTab);
  EXPECT_TRUE(outcome.startsWith(QString::fromUtf8("资源站1：2 条结果"))) << outcome.toStdString();
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_EQ(window_.StatusText(MainWindow::kFilmTab),
            outcome + QString::fromUtf8("  ·  http://site.test/detail/1.html"));
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_EQ(window_.StatusText(MainWindow::kFilmTab), outcome) << "a magnet link is no page";
}

}  // namespace
}  // namespace vellox::testing
