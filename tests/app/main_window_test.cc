// The main window on the offscreen platform: its fixed layout and start state,
// and the six paging commands driven through the real buttons.

#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/app/window_test_util.h"

namespace vellox::testing {
namespace {

using app::MainWindow;

// Converts a UTF-8 literal to a QString, so that the Chinese names and texts in this file compare
// equal to what the widgets hold.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Picks the text a user sees for each kind of control. A group box gives its title, any button
// (push or radio) its caption, and an edit its contents. Every other kind, such as the result
// lists, gives an empty string, which is why the table gives the lists "" as their text.
QString TextOf(QWidget* control) {
  if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(control)) return edit->toPlainText();
  return QString();
}

// Each test gets a fresh window, shown before the test runs so that its layout has placed the
// children before any geometry or visibility is read.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { window_.show(); }

  // Looks a control up by object name inside the fixture's window; T fixes the type the caller
  // gets back.
  template <typename T>
  T* Get(const char* name) {
    return Find<T>(window_, name);
  }
  // Presses a named push button through click(), which emits clicked() just as a user's press
  // would.
  void Click(const char* button) { Get<QPushButton>(button)->click(); }

  // Built without worker routines; the tests that need searches install theirs with
  // SetTabRoutines.
  MainWindow window_;
};

TEST_F(MainWindowTest, WindowAndTabControl) {
  // The window opens at a fixed place and at its minimum size, but its maximum is larger, so it
  // can still be resized.
  EXPECT_EQ(window_.windowTitle(), "VelloxV1.1");
  EXPECT_EQ(window_.pos(), QPoint(50, 50));
  EXPECT_EQ(window_.size(), QSize(700, 420));
  EXPECT_EQ(window_.minimumSize(), QSize(700, 420)) << "it opens at its smallest";
  EXPECT_GT(window_.maximumWidth(), 700) << "and can be resized";
  EXPECT_GT(window_.maximumHeight(), 420);

  // The tab control is found by object name; its geometry is relative to the window.
  auto* tabs = Get<QTabWidget>("高级选择夹1");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->geometry(), QRect(6, 5, 680, 380));
  ASSERT_EQ(tabs->count(), 4);
  // The tab titles keep their leading and trailing spaces, so they must match exactly.
  const char* titles[] = {" 网盘搜索 ", " 影视搜索 ", " 图片搜索 ", " 关于软件 "};
  for (int page = 0; page < 4; ++page) EXPECT_EQ(tabs->tabText(page), Q(titles[page]));
  EXPECT_EQ(tabs->currentIndex(), 0);
}

// Every control of the four pages as the form places it: kind, page, parent
// group box, place and size (relative to the group box, or else to the tab
// control, tab strip included), text and whether it starts hidden.
struct DesignedControl {
  const char* name;
  const char* kind;
  int page;
  const char* group;  // parent group box, or nullptr for the page
  // Relative to the group box for controls inside one, otherwise to the tab control; PlaceOf
  // measures a live control the same way.
  QRect geometry;
  std::string text;
  // Whether the control is explicitly hidden, not merely on a page that is not shown; only the
  // next and previous page buttons start hidden.
  bool hidden;
};

std::vector<DesignedControl> DesignedControls() {
  // The separator labels are 45 dashes, a hint, then 48 dashes; the cloud page's hint speaks of
  // opening a link and the film page's of copying one.
  const std::string dashes_open =
      std::string(45, '-') + "    双击打开链接   " + std::string(48, '-');
  const std::string dashes_copy =
      std::string(45, '-') + "    双击复制链接   " + std::string(48, '-');
  // clang-format off
  return {
      {"分组框1", "QGroupBox", 0, nullptr, {13, 32, 652, 52}, "搜索方式", false},
      {"单选框_专业搜", "QRadioButton", 0, "分组框1", {29, 20, 88, 24}, "专业搜索", false},
      {"单选框_综合搜", "QRadioButton", 0, "分组框1", {130, 20, 458, 24},
       "综合搜索(含百度，360，QQ，迅雷，华为，城通,快盘，一木禾，115等...)", false},
      {"标签1", "QLabel", 0, nullptr, {13, 92, 45, 24}, "关键字：", false},
      {"编辑框_网盘关键字", "QLineEdit", 0, nullptr, {76, 92, 230, 24}, "", false},
      {"按钮_网盘搜一搜", "QPushButton", 0, nullptr, {315, 92, 75, 24}, "搜一搜", false},
      {"按钮_网盘下一页", "QPushButton", 0, nullptr, {403, 92, 75, 24}, "下一页", true},
      {"按钮_网盘上一页", "QPushButton", 0, nullptr, {490, 92, 75, 24}, "上一页", true},
      {"标签7", "QLabel", 0, nullptr, {585, 92, 45, 24}, "当前页：", false},
      {"标签_网盘页面", "QLabel", 0, nullptr, {640, 92, 20, 24}, "0", false},
      {"标签6", "QLabel", 0, nullptr, {13, 124, 648, 16}, dashes_open, false},
      {"超级列表框1", "QTreeWidget", 0, nullptr, {13, 146, 656, 220}, "", false},

      {"分组框2", "QGroupBox", 1, nullptr, {13, 32, 652, 52}, "搜索方式", false},
      {"单选框_资源站1", "QRadioButton", 1, "分组框2", {29, 20, 88, 24}, "资源站1", false},
      {"单选框_资源站2", "QRadioButton", 1, "分组框2", {123, 20, 88, 24}, "资源站2", false},
      {"单选框_资源站3", "QRadioButton", 1, "分组框2", {223, 20, 88, 24}, "资源站3", false},
      {"单选框_资源站4", "QRadioButton", 1, "分组框2", {323, 20, 88, 24}, "资源站4", false},
      {"单选框_资源站5", "QRadioButton", 1, "分组框2", {423, 20, 88, 24}, "资源站5", false},
      {"单选框_资源站6", "QRadioButton", 1, "分组框2", {528, 20, 88, 24}, "资源站6", false},
      {"标签2", "QLabel", 1, nullptr, {13, 92, 45, 24}, "关键字：", false},
      {"编辑框_影视关键字", "QLineEdit", 1, nullptr, {76, 92, 230, 24}, "", false},
      {"按钮_影视搜一搜", "QPushButton", 1, nullptr, {315, 92, 75, 24}, "搜一搜", false},
      {"按钮_影视下一页", "QPushButton", 1, nullptr, {403, 92, 75, 24}, "下一页", true},
      {"按钮_影视上一页", "QPushButton", 1, nullptr, {490, 92, 75, 24}, "上一页", true},
      {"标签8", "QLabel", 1, nullptr, {585, 92, 45, 24}, "当前页：", false},
      {"标签_影视页面", "QLabel", 1, nullptr, {640, 92, 20, 24}, "0", false},
      {"标签3", "QLabel", 1, nullptr, {13, 124, 648, 16}, dashes_copy, false},
      {"超级列表框2", "QTreeWidget", 1, nullptr, {13, 146, 656, 220}, "", false},

      {"分组框3", "QGroupBox", 2, nullptr, {13, 32, 652, 52}, "搜索方式", false},
      {"单选框_图片站1", "QRadioButton", 2, "分组框3", {29, 20, 88, 24}, "图片站1", false},
      {"单选框_图片站2", "QRadioButton", 2, "分组框3", {123, 20, 88, 24}, "图片站2", false},
      {"单选框_图片站3", "QRadioButton", 2, "分组框3", {223, 20, 88, 24}, "图片站3", false},
      {"标签9", "QLabel", 2, nullptr, {15, 90, 45, 24}, "关键字：", false},
      {"编辑框_影视关键字1", "QLineEdit", 2, nullptr, {78, 90, 230, 24}, "", false},
      {"按钮_影视搜一搜1", "QPushButton", 2, nullptr, {317, 90, 75, 24}, "搜一搜", false},
      {"按钮_影视下一页1", "QPushButton", 2, nullptr, {405, 90, 75, 24}, "下一页", true},
      {"按钮_影视上一页1", "QPushButton", 2, nullptr, {492, 90, 75, 24}, "上一页", true},
      {"标签11", "QLabel", 2, nullptr, {587, 90, 45, 24}, "当前页：", false},
      {"标签_影视页面1", "QLabel", 2, nullptr, {642, 90, 20, 24}, "0", false},
      {"编辑框3", "QLineEdit", 2, nullptr, {291, 219, 120, 32}, "功能正在开发中.....", false},

      {"编辑框2", "QPlainTextEdit", 3, nullptr, {26, 46, 632, 312},
       "本软件集成网友平时比较常用的网站内容，仅供参考学习，请在下载后24小时内删除，一切违法行为与作者无关,.",
       false},
  };
  // clang-format on
}

// Where `control` is: in its group box, or else in the tab control.
QRect PlaceOf(QWidget* control, const DesignedControl& designed, QTabWidget* tabs) {
  // A child of a group box is measured by its own geometry, which is already relative to that box.
  if (designed.group != nullptr) return control->geometry();
  // Any other control has its top-left mapped into the tab control's coordinates, so the tab
  // strip's height is included. This is why the first group box sits at y 32 and not near 0.
  return QRect(control->mapTo(tabs, QPoint(0, 0)), control->size());
}

// For every row of the table the test checks the exact class name (a subclass would fail), the
// page, the direct parent, the place, the text and the start visibility.
TEST_F(MainWindowTest, ControlsOfEveryPage) {
  auto* tabs = Get<QTabWidget>("高级选择夹1");
  ASSERT_NE(tabs, nullptr);
  for (const DesignedControl& c : DesignedControls()) {
    SCOPED_TRACE(c.name);
    auto* control = Get<QWidget>(c.name);
    if (control == nullptr) continue;
    EXPECT_STREQ(control->metaObject()->className(), c.kind);
    // isAncestorOf is used because the radio buttons are grandchildren of their page, through the
    // group box.
    EXPECT_TRUE(tabs->widget(c.page)->isAncestorOf(control)) << "on page " << c.page;
    if (c.group != nullptr) {
      EXPECT_EQ(control->parentWidget()->objectName(), Q(c.group));
    } else {
      // A control outside a group box must sit directly on the page widget, not in some nested
      // container.
      EXPECT_EQ(control->parentWidget(), tabs->widget(c.page));
    }
    EXPECT_EQ(PlaceOf(control, c, tabs), c.geometry);
    EXPECT_EQ(TextOf(control), QString::fromStdString(c.text));
    EXPECT_EQ(control->isHidden(), c.hidden);
  }
}

// The window grows; every control keeps its place. The tab control, the
// lists and the about text take the extra room, 名称 takes the lists' extra
// width, and the status line stays below the tab control.
TEST_F(MainWindowTest, ResizingKeepsEveryControlInItsPlace) {
  // The status labels and list columns are read alongside the designed controls after each resize.
  auto* tabs = Get<QTabWidget>("高级选择夹1");
  // Only these three controls change size; every other control must keep both its top-left and its
  // designed size.
  const std::vector<std::string> growing = {"超级列表框1", "超级列表框2", "编辑框2"};
  struct Case {
    QSize window;
    QSize extra;  // what the growing controls gain
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {{1000, 640}, {300, 220}, "larger both ways"},
      {{700, 600}, {0, 180}, "taller only"},
      {{500, 300}, {0, 0}, "never below the designed size"},
      {{700, 420}, {0, 0}, "back to the designed size"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    window_.resize(c.window);
    // expandedTo clamps the request to the minimum size: asking for 500x300 leaves the window at
    // 700x420.
    EXPECT_EQ(window_.size(), c.window.expandedTo(QSize(700, 420)));
    // The tab control grows by exactly the window's gain. At 1000x640 it becomes 980x600 at the
    // same top-left (6, 5).
    EXPECT_EQ(tabs->geometry(), QRect(QPoint(6, 5), QSize(680, 380) + c.extra));
    for (const DesignedControl& designed : DesignedControls()) {
      SCOPED_TRACE(designed.name);
      QWidget* control = Get<QWidget>(designed.name);
      // Compares by value: std::string against each name's const char*.
      const bool grows = std::find(growing.begin(), growing.end(), designed.name) != growing.end();
      // The growing controls keep their top-left and add the same extra size as the tab control;
      // e.g. the first list, 656x220 at 1000x640, becomes 956x440.
      EXPECT_EQ(PlaceOf(control, designed, tabs),
                QRect(designed.geometry.topLeft(),
                      designed.geometry.size() + (grows ? c.extra : QSize(0, 0))));
    }
    // The status labels belong to the window, not to a page. They sit at y 390, 5 below the tab
    // control's bottom edge at 385, and move down and widen with it: at 1000x640 they are at y 610
    // and 976 wide.
    for (const char* name : {"标签_网盘状态", "标签_影视状态"}) {
      EXPECT_EQ(Get<QLabel>(name)->geometry(),
                QRect(10, 390 + c.extra.height(), 676 + c.extra.width(), 24))
          << name;
    }
    // Only the title column takes the extra width, e.g. 450 + 300 = 750 at 1000 wide. Number and
    // size stay at 50 and 130, and every column from index 3 on stays hidden.
    for (const char* name : {"超级列表框1", "超级列表框2"}) {
      SCOPED_TRACE(name);
      auto* list = Get<QTreeWidget>(name);
      EXPECT_EQ(list->columnWidth(0), 50);
      EXPECT_EQ(list->columnWidth(1), 450 + c.extra.width());
      EXPECT_EQ(list->columnWidth(2), 130);
      for (int column = 3; column < list->columnCount(); ++column) {
        EXPECT_TRUE(list->isColumnHidden(column)) << column;
      }
    }
  }
}

// The about text and the picture page's notice can be read and copied, not
// changed.
TEST_F(MainWindowTest, DisplayTextsAreReadOnly) {
  // The about page is made current first, so that its text box is visible and can take the focus.
  Get<QTabWidget>("高级选择夹1")->setCurrentIndex(3);
  auto* about = Get<QPlainTextEdit>("编辑框2");
  const QString about_text = about->toPlainText();
  about->setFocus();
  // Typing and a backspace must leave the text unchanged, which shows the box refuses edits.
  QTest::keyClicks(about, "typed");
  QTest::keyClick(about, Qt::Key_Backspace);
  EXPECT_EQ(about->toPlainText(), about_text);
  // Select-all and copy still work, so the clipboard ends up holding the whole about text.
  QTest::keyClick(about, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(about, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), about_text);

  // The same checks on the picture page's one-line notice, whose text is fixed by the form.
  Get<QTabWidget>("高级选择夹1")->setCurrentIndex(2);
  auto* notice = Get<QLineEdit>("编辑框3");
  notice->setFocus();
  QTest::keyClicks(notice, "typed");
  QTest::keyClick(notice, Qt::Key_Backspace);
  EXPECT_EQ(notice->text(), Q("功能正在开发中....."));
  QTest::keyClick(notice, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(notice, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q("功能正在开发中....."));
}

TEST_F(MainWindowTest, RadioSelectionsAtStart) {
  // In each radio group the first button starts checked.
  const char* selected[] = {"单选框_专业搜", "单选框_资源站1", "单选框_图片站1"};
  // A sample of the other buttons in each group, which must all start unchecked.
  const char* not_selected[] = {"单选框_综合搜", "单选框_资源站2", "单选框_资源站6",
                                "单选框_图片站3"};
  for (const char* name : selected) EXPECT_TRUE(Get<QRadioButton>(name)->isChecked()) << name;
  for (const char* name : not_selected) EXPECT_FALSE(Get<QRadioButton>(name)->isChecked()) << name;
}

TEST_F(MainWindowTest, ResultListColumns) {
  struct Case {
    const char* list;
    int columns;
    const char* why;
  };
  // The film list has one more column than the cloud list. Both share the header texts and widths
  // below, up to their own column count.
  const Case cases[] = {{"超级列表框1", 4, "cloud list: number, title, size, link"},
                        {"超级列表框2", 5, "film list: one more zero-width column"}};
  const char* headers[] = {"序号", "名称", "大小", ".", "."};
  // A width of 0 marks a column that must be hidden; the width of a hidden column is not checked.
  const int widths[] = {50, 450, 130, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* list = Get<QTreeWidget>(c.list);
    ASSERT_EQ(list->columnCount(), c.columns);
    EXPECT_FALSE(list->isHeaderHidden());
    // The lists must not draw tree branch decorations in front of their rows.
    EXPECT_FALSE(list->rootIsDecorated()) << "a plain report list, not a tree";
    for (int column = 0; column < c.columns; ++column) {
      EXPECT_EQ(list->headerItem()->text(column), Q(headers[column])) << column;
      EXPECT_EQ(list->isColumnHidden(column), widths[column] == 0) << column;
      if (widths[column] != 0) {
        EXPECT_EQ(list->columnWidth(column), widths[column]) << column;
      }
    }
  }
}

// An outcome that answered with `rows` rows, numbered from 1.
search::SearchOutcome Answered(const search::SearchRequest& request, int rows,
                               const std::string& title = "x") {
  // Builds a successful outcome (status OK, HTTP 200) for the request's source. Row i carries the
  // number i+1, the given title, an empty third field and the link "magnet:" followed by i. For
  // rows = 2 that gives numbers "1" and "2" with links "magnet:0" and "magnet:1"; rows = 0 gives
  // an OK outcome with no rows.
  search::SearchOutcome outcome;
  outcome.source = request.source;
  outcome.request.status = http::RequestOutcome::Status::kOk;
  outcome.request.http_status = 200;
  for (int row = 0; row < rows; ++row) {
    outcome.rows.push_back({text::NumberText(int64_t{row + 1}),
                            std::string(title),
                            {},
                            std::string("magnet:" + std::to_string(row))});
  }
  return outcome;
}

// A worker that records the page counter of its request and lists one row, so
// the tests can follow which run wrote what.
struct PageRecorder {
  // The workers may run off the test's thread, so every push to and read of the page lists goes
  // through this lock.
  std::mutex mutex;
  std::vector<int> film_pages;
  std::vector<int> cloud_pages;

  app::TabRoutines Routines() {
    // Makes one worker bound to one of the two lists. The worker keeps both this and that list by
    // reference, so the recorder must outlive every run of the window it is given to.
    auto routine = [this](std::vector<int>& pages) {
      return [this, &pages](const search::SearchRequest& request) {
        {
          std::lock_guard lock(mutex);
          pages.push_back(request.page_counter);
        }
        // The row's title names the page counter, so a listed row shows which request produced it.
        return Answered(request, 1, "page " + std::to_string(request.page_counter));
      };
    };
    app::TabRoutines routines;
    routines.film_search = routine(film_pages);
    routines.cloud_search = routine(cloud_pages);
    return routines;
  }
};

// The object names of one tab's search, paging, page-label and list controls, so one step string
// can drive either tab.
struct TabNames {
  const char* search;
  const char* next_page;
  const char* previous_page;
  const char* label;
  const char* list;
};
const TabNames kCloud = {"按钮_网盘搜一搜", "按钮_网盘下一页", "按钮_网盘上一页", "标签_网盘页面",
                         "超级列表框1"};
const TabNames kFilm = {"按钮_影视搜一搜", "按钮_影视下一页", "按钮_影视上一页", "标签_影视页面",
                        "超级列表框2"};

// A step: 'c' or 'f' for the tab, then 's' search, 'n' next, 'p' previous.
TEST_F(MainWindowTest, PagingSequencesKeepOneCounterPerTab) {
  struct TabState {
    const char* label;
    bool next_shown;
    bool previous_shown;
    // A page appears here only when a worker actually ran. Going back to a page already fetched
    // adds nothing, as the case with two "fp" steps shows: its list stays {0, 1, 2}.
    std::vector<int> pages;  // the counters the tab's workers were given
  };
  struct Case {
    std::vector<const char*> steps;
    TabState cloud;
    TabState film;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {{}, {"0", false, false, {}}, {"0", false, false, {}}, "start: labels 0, paging hidden"},
      {{"fs"}, {"0", false, false, {}}, {"1", true, false, {0}},
       "a search asks for page 0 and shows next page"},
      {{"cs"}, {"1", true, false, {0}}, {"0", false, false, {}}, "the same on the cloud tab"},
      {{"fs", "fn", "fn"}, {"0", false, false, {}}, {"3", true, true, {0, 1, 2}},
       "two pages forward"},
      {{"fs", "fn", "fn", "fp", "fp"}, {"0", false, false, {}},
       {"1", true, false, {0, 1, 2}},
       "and back to the first page hides previous page; the pages fetched come from memory"},
      {{"cs", "fs", "fn", "fn", "cn"}, {"2", true, true, {0, 1}}, {"3", true, true, {0, 1, 2}},
       "the cloud tab goes on from its own counter, not the film tab's"},
      {{"fs", "fn", "fn", "fs"}, {"0", false, false, {}}, {"1", true, false, {0, 1, 2, 0}},
       "a search hides previous page, so the counter cannot go below 0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh recorder and window for each case, so both tabs' counters and lists start empty; the
    // fixture's window is not used here.
    PageRecorder recorder;
    MainWindow window(recorder.Routines());
    window.show();
    int film_runs = 0, cloud_runs = 0;
    for (const char* step : c.steps) {
      // The step's first letter picks the tab ('f' film, anything else cloud). The second picks
      // search ('s'), next ('n') or previous (anything else).
      const bool film = step[0] == 'f';
      const TabNames& names = film ? kFilm : kCloud;
      const char* button = step[1] == 's'   ? names.search
                           : step[1] == 'n' ? names.next_page
                                            : names.previous_page;
      auto* control = Find<QPushButton>(window, button);
      // A step that clicks a hidden button makes the case itself wrong, so the case stops there.
      ASSERT_FALSE(control->isHidden()) << "clicking a hidden button: " << step;
      control->click();
      // Each run must finish before the next click, so the recorded counters follow the order of
      // the steps.
      ASSERT_TRUE(WaitForSearch(window, film ? MainWindow::kFilmTab : MainWindow::kCloudTab));
      (film ? film_runs : cloud_runs)++;
    }
    // Tab 0 is checked against the cloud expectations and tab 1 against the film expectations.
    for (int tab = 0; tab < 2; ++tab) {
      const TabNames& names = tab == 0 ? kCloud : kFilm;
      const TabState& state = tab == 0 ? c.cloud : c.film;
      SCOPED_TRACE(tab == 0 ? "cloud tab" : "film tab");
      // The label shows the counter plus one: after "fs" the worker got counter 0 and the label
      // reads "1".
      EXPECT_EQ(Find<QLabel>(window, names.label)->text(), Q(state.label));
      EXPECT_EQ(!Find<QPushButton>(window, names.next_page)->isHidden(), state.next_shown);
      EXPECT_EQ(!Find<QPushButton>(window, names.previous_page)->isHidden(), state.previous_shown);
      std::lock_guard lock(recorder.mutex);
      EXPECT_EQ(tab == 0 ? recorder.cloud_pages : recorder.film_pages, state.pages);
    }
  }
}

TEST_F(MainWindowTest, EachCommandClearsOnlyItsOwnList) {
  PageRecorder recorder;
  // The recorder is declared before the call, so it outlives the workers the window runs for the
  // rest of the test.
  window_.SetTabRoutines(recorder.Routines());
  Click(kCloud.search);
  ASSERT_TRUE(WaitForSearch(window_, MainWindow::kCloudTab));
  Click(kFilm.search);
  ASSERT_TRUE(WaitForSearch(window_, MainWindow::kFilmTab));
  auto* cloud_list = Get<QTreeWidget>(kCloud.list);
  auto* film_list = Get<QTreeWidget>(kFilm.list);
  // Each list starts the table with exactly the one row its worker answered.
  ASSERT_EQ(cloud_list->topLevelItemCount(), 1);
  ASSERT_EQ(film_list->topLevelItemCount(), 1);

  struct Case {
    const char* button;
    QTreeWidget* cleared;
    QTreeWidget* kept;
    MainWindow::Tab tab;
  };
  // clang-format off
  const Case cases[] = {
      {kFilm.next_page, film_list, cloud_list, MainWindow::kFilmTab},
      {kFilm.previous_page, film_list, cloud_list, MainWindow::kFilmTab},
      {kFilm.search, film_list, cloud_list, MainWindow::kFilmTab},
      {kCloud.next_page, cloud_list, film_list, MainWindow::kCloudTab},
      {kCloud.previous_page, cloud_list, film_list, MainWindow::kCloudTab},
      {kCloud.search, cloud_list, film_list, MainWindow::kCloudTab},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // The click alone must empty that tab's list at once, while the other tab's list keeps its
    // row.
    Click(c.button);
    // The worker's rows are still queued: only the command has run.
    EXPECT_EQ(c.cleared->topLevelItemCount(), 0);
    EXPECT_EQ(c.kept->topLevelItemCount(), 1);
    ASSERT_TRUE(WaitForSearch(window_, c.tab));
    // After the worker's answer arrives, the cleared list holds the new single row again.
    EXPECT_EQ(c.cleared->topLevelItemCount(), 1);
  }
}

TEST_F(MainWindowTest, EnterInAKeywordBoxSearches) {
  PageRecorder recorder;
  window_.SetTabRoutines(recorder.Routines());
  struct Case {
    const char* keyword_box;
    const TabNames& tab;
    MainWindow::Tab which;
  };
  const Case cases[] = {{"编辑框_网盘关键字", kCloud, MainWindow::kCloudTab},
                        {"编辑框_影视关键字", kFilm, MainWindow::kFilmTab}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword_box);
    // Return in a keyword box starts the same search as that tab's search button: counter label
    // "1", next page shown and one listed row.
    QTest::keyClick(Get<QLineEdit>(c.keyword_box), Qt::Key_Return);
    ASSERT_TRUE(WaitForSearch(window_, c.which));
    EXPECT_EQ(Get<QLabel>(c.tab.label)->text(), "1");
    EXPECT_FALSE(Get<QPushButton>(c.tab.next_page)->isHidden());
    EXPECT_EQ(Get<QTreeWidget>(c.tab.list)->topLevelItemCount(), 1);
  }
}

// The command trims the keyword, writes it back, and asks for the site or mode
// its tab's radio buttons select.
TEST_F(MainWindowTest, RequestCarriesTheTrimmedKeywordAndTheSelectedSource) {
  struct Case {
    const char* keyword_box;
    const char* radio;
    const char* typed;
    const char* kept;
    search::Source source;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"编辑框_影视关键字", "单选框_资源站1", "  abc  ", "abc", search::Source::kSite1, "ASCII blanks go"},
      {"编辑框_影视关键字", "单选框_资源站6", "\xE3\x80\x80中 文\xE3\x80\x80", "中 文", search::Source::kSite6,
       "full-width blanks go, inner ones stay"},
      {"编辑框_网盘关键字", "单选框_综合搜", "\tabc ", "\tabc", search::Source::kComprehensive, "a tab stays"},
      {"编辑框_网盘关键字", "单选框_专业搜", " ", "", search::Source::kProfessional, "blanks alone: empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::mutex mutex;
    search::SearchRequest seen;
    app::TabRoutines routines;
    // One worker serves both tabs; it stores the request it was given, under the lock, and answers
    // with no rows.
    auto record = [&](const search::SearchRequest& request) {
      std::lock_guard lock(mutex);
      seen = request;
      return Answered(request, 0);
    };
    routines.film_search = record;
    routines.cloud_search = record;
    window_.SetTabRoutines(routines);
    // Checking one radio button clears the others in its group, which picks the source the request
    // must carry.
    Get<QRadioButton>(c.radio)->setChecked(true);
    auto* box = Get<QLineEdit>(c.keyword_box);
    box->setText(Q(c.typed));
    QTest::keyClick(box, Qt::Key_Return);
    // The trimmed keyword is written back into the box before the worker has even run.
    EXPECT_EQ(box->text(), Q(c.kept)) << "written back at once, by the command";
    // The film keyword box belongs to the film tab; the other box used here belongs to the cloud
    // tab.
    const auto tab = std::string(c.keyword_box) == "编辑框_影视关键字" ? MainWindow::kFilmTab
                                                                       : MainWindow::kCloudTab;
    ASSERT_TRUE(WaitForSearch(window_, tab));
    std::lock_guard lock(mutex);
    EXPECT_EQ(Utf8(seen.keyword), c.kept);
    EXPECT_EQ(seen.source, c.source);
  }
}

// While a worker runs the list shows it is searching; a run that lists nothing
// says so over the empty list.
TEST_F(MainWindowTest, BusySignAndNothingFound) {
  using Status = http::RequestOutcome::Status;
  struct Case {
    Status status;
    int rows;
    const char* placeholder_after;
    const char* status_line;  // its start
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {Status::kOk, 0, "没有找到结果", "资源站1：没有找到结果", "no rows: the empty list says so"},
      {Status::kOk, 2, "", "资源站1：2 条结果，", "rows: nothing over the list"},
      {Status::kUnreachable, 0, "无法连接", "资源站1：无法连接", "no response: the list says why"},
      {Status::kTimeout, 0, "超时", "资源站1：超时", "a time-out"},
      {Status::kHttpError, 0, "网站返回错误 503", "资源站1：网站返回错误 503", "an error page"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The gate holds the worker until it is opened, so the busy state can be observed while the
    // run is still in progress.
    Gate gate;
    app::TabRoutines routines;
    // The case is copied into the worker, while the gate is shared with the test by reference.
    routines.film_search = [&gate, c](const search::SearchRequest& request) {
      gate.Wait();
      search::SearchOutcome outcome = Answered(request, c.rows);
      outcome.request.status = c.status;
      // An error page carries HTTP status 503. With no response at all (unreachable or timed out),
      // the status is left empty, not set to 200.
      if (c.status == Status::kHttpError) outcome.request.http_status = 503;
      if (c.status == Status::kUnreachable || c.status == Status::kTimeout) {
        outcome.request.http_status.reset();
      }
      return outcome;
    };
    window_.SetTabRoutines(routines);
    Click(kFilm.search);
    auto* viewport = Get<QTreeWidget>(kFilm.list)->viewport();
    // While the worker is held, the film tab reports searching: a busy cursor over the list and
    // "searching" text in both the list placeholder and the status line.
    EXPECT_TRUE(window_.Searching(MainWindow::kFilmTab));
    EXPECT_EQ(viewport->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(window_.ListPlaceholder(MainWindow::kFilmTab), Q("搜索中…"));
    EXPECT_EQ(window_.StatusText(MainWindow::kFilmTab), Q("资源站1：搜索中…"));
    // A run on one tab leaves the other tab's searching state untouched.
    EXPECT_FALSE(window_.Searching(MainWindow::kCloudTab));
    gate.Open();
    ASSERT_TRUE(WaitForSearch(window_, MainWindow::kFilmTab));
    EXPECT_FALSE(window_.Searching(MainWindow::kFilmTab));
    // Once the run ends the busy cursor goes, and the placeholder either explains why the list is
    // empty or, when rows came back, is empty itself.
    EXPECT_NE(viewport->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(window_.ListPlaceholder(MainWindow::kFilmTab), Q(c.placeholder_after));
    // Only the start of the status line is compared, because after the row count it goes on with
    // further text.
    EXPECT_TRUE(window_.StatusText(MainWindow::kFilmTab).startsWith(Q(c.status_line)))
        << window_.StatusText(MainWindow::kFilmTab).toStdString();
  }
}

}  // namespace
}  // namespace vellox::testing
