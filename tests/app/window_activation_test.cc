// Double-clicks through the real window on the offscreen platform, against the
// sample sites on an ephemeral loopback port, with the Qt desktop interaction:
// the clipboard, the message box the user sees, the address the browser gets.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_user_interaction.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "tests/app/window_test_util.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::app {
namespace {

// Stands in for the desktop's browser: records what it was handed.
class Browser : public QObject {
  Q_OBJECT
 public:
  std::vector<QString> opened;
 public slots:
  void Open(const QUrl& url) { opened.push_back(url.toString()); }
};

class WindowActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sites_.Start("127.0.0.1", 0));
    roots_ = sites_.Roots(search::BuiltInSiteRoots());
    service_ = std::make_unique<testing::TestService>(roots_);
    routines_ = MakeTabRoutines(service_->get());
    routines_.user = &user_;
    window_ = std::make_unique<MainWindow>(routines_);
    window_->show();
    QDesktopServices::setUrlHandler("http", &browser_, "Open");
    QDesktopServices::setUrlHandler("https", &browser_, "Open");
    QGuiApplication::clipboard()->setText("before");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    window_.reset();
    service_.reset();
  }

  template <typename T>
  T* Get(const char* name) {
    T* control = window_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Types `keyword`, clicks the tab's search button and waits for the rows.
  void Search(MainWindow::Tab tab, const char* radio, const char* keyword) {
    const bool film = tab == MainWindow::kFilmTab;
    Get<QTabWidget>("高级选择夹1")->setCurrentIndex(tab);  // the list must be on screen
    Get<QRadioButton>(radio)->setChecked(true);
    Get<QLineEdit>(film ? "编辑框_影视关键字" : "编辑框_网盘关键字")
        ->setText(QString::fromUtf8(keyword));
    Get<QPushButton>(film ? "按钮_影视搜一搜" : "按钮_网盘搜一搜")->click();
    ASSERT_TRUE(testing::WaitForSearch(*window_, tab));
  }

  // Double-clicks row `row` of `list` with the mouse and waits until its
  // resolution has been carried out; returns the text of every message box
  // that came up, each closed with its OK button.
  std::vector<QString> DoubleClick(const char* list_name, int row) {
    return Activation(list_name, [this, list_name, row] {
      testing::DoubleClickRow(Get<QTreeWidget>(list_name), row);
    });
  }

  // Runs `act` and waits for `count` resolutions to end, closing message boxes.
  template <typename Act>
  std::vector<QString> Activation(const char* list_name, Act act, int count = 1) {
    std::vector<QString> boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        boxes.push_back(box->windowTitle() + ": " + box->text());
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(0);
    const auto tab =
        std::string(list_name) == "超级列表框2" ? MainWindow::kFilmTab : MainWindow::kCloudTab;
    act();
    EXPECT_TRUE(testing::WaitForActivation(*window_, tab, count));
    return boxes;
  }

  // Lists one film row per link, found by site 1.
  void ListRows(std::vector<std::string> links) {
    routines_.film_search = [links](const search::SearchRequest& request) {
      search::SearchOutcome outcome;
      outcome.source = request.source;
      outcome.request.status = http::RequestOutcome::Status::kOk;
      for (const std::string& link : links) {
        outcome.rows.push_back({std::string("1"), std::string("a"), {}, std::string(link)});
      }
      return outcome;
    };
    window_->SetTabRoutines(routines_);
    Search(MainWindow::kFilmTab, "单选框_资源站1", "星际");
  }

  std::string Cell(const char* list_name, int row, int column) {
    return Get<QTreeWidget>(list_name)->topLevelItem(row)->text(column).toStdString();
  }

  tools::SampleSitesServer sites_;  // stopped last, once the engine's connections are closed
  search::SiteRoots roots_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
  std::unique_ptr<testing::TestService> service_;
  QtUserInteraction user_;
  TabRoutines routines_;
  Browser browser_;
  std::unique_ptr<MainWindow> window_;
};

std::string FetchBody(const std::string& url) {
  const size_t path = url.find('/', url.find("//") + 2);
  httplib::Client client(url.substr(0, path));
  const auto response = client.Get(url.substr(path));
  return response ? response->body : std::string();
}

TEST_F(WindowActivationTest, EveryResourceSiteCopiesItsLink) {
  struct Case {
    const char* radio;
    const char* prefix;  // of the copied text
    bool fetched;        // the text comes from the row's detail page
  };
  // clang-format off
  const Case cases[] = {
      {"单选框_资源站1", "magnet:?", true},  {"单选框_资源站2", "magnet:?", false},
      {"单选框_资源站3", "thunder://", true}, {"单选框_资源站4", "magnet:?", false},
      {"单选框_资源站5", "magnet:?", true},  {"单选框_资源站6", "magnet:?", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    QGuiApplication::clipboard()->setText("before");
    Search(MainWindow::kFilmTab, c.radio, "星际");
    const std::string link = Cell("超级列表框2", 1, 3);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(DoubleClick("超级列表框2", 1), std::vector<QString>{"信息：: 磁力链接已复制"});
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied.rfind(c.prefix, 0), 0u) << copied;
    if (c.fetched) {
      const std::string found = copied.substr(std::string(c.prefix) == "thunder://" ? 10 : 0);
      EXPECT_NE(FetchBody(link).find(found), std::string::npos) << "the link is on the detail page";
    } else {
      EXPECT_EQ(copied, link);
    }
  }
}

// Characters code page 936 lacks reach the list's cells and the clipboard as
// themselves: the sample titles hold "🎬 特别收藏" and the keyword 𠀀.
TEST_F(WindowActivationTest, CharactersOutsideCodePage936ReachCellsAndClipboard) {
  Search(MainWindow::kFilmTab, "单选框_资源站1", "星际 𠀀");
  auto* list = Get<QTreeWidget>("超级列表框2");
  ASSERT_EQ(list->topLevelItemCount(), 10);
  int clapper = -1;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const std::string title = Cell("超级列表框2", i, 1);
    EXPECT_NE(title.find("星际 𠀀"), std::string::npos) << title;
    EXPECT_EQ(title.find('?'), std::string::npos) << title;
    if (clapper == -1 && title.find("🎬 特别收藏") != std::string::npos) clapper = i;
  }
  ASSERT_NE(clapper, -1);
  list->setFocus();
  list->setCurrentItem(list->topLevelItem(clapper));
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Cell("超级列表框2", clapper, 1));
  EXPECT_NE(QGuiApplication::clipboard()->text().indexOf(QString::fromUtf8("🎬")), -1);
}

// A row resolves by the rule of the site that listed it, whatever radio
// button is selected by the time of the double-click.
TEST_F(WindowActivationTest, RowsResolveByTheSiteThatListedThem) {
  Search(MainWindow::kFilmTab, "单选框_资源站1", "星际");
  const std::string detail_address = Cell("超级列表框2", 0, 3);
  Get<QRadioButton>("单选框_资源站2")->setChecked(true);
  EXPECT_EQ(DoubleClick("超级列表框2", 0), std::vector<QString>{"信息：: 磁力链接已复制"});
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_NE(copied, detail_address) << "not site 2's rule, which copies the link as it is";
  EXPECT_EQ(copied.rfind("magnet:?", 0), 0u) << copied;
  EXPECT_NE(FetchBody(detail_address).find(copied), std::string::npos)
      << "site 1's rule: the link on the detail page";

  // A site-4 row stays a site-4 row: its magnet link is copied as it is.
  Search(MainWindow::kFilmTab, "单选框_资源站4", "星际");
  const std::string magnet = Cell("超级列表框2", 0, 3);
  Get<QRadioButton>("单选框_资源站3")->setChecked(true);
  QGuiApplication::clipboard()->setText("before");
  EXPECT_EQ(DoubleClick("超级列表框2", 0), std::vector<QString>{"信息：: 磁力链接已复制"});
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), magnet);
}

TEST_F(WindowActivationTest, CloudRowsOpenTheirSharePage) {
  Search(MainWindow::kCloudTab, "单选框_专业搜", "教程");
  const std::string page = FetchBody(Cell("超级列表框1", 0, 3));
  EXPECT_TRUE(DoubleClick("超级列表框1", 0).empty());
  ASSERT_EQ(browser_.opened.size(), 1u);
  const std::string opened = browser_.opened[0].toStdString();
  const std::string prefix = roots_.CloudDiskRoot + "share/link?shareid=";
  ASSERT_EQ(opened.rfind(prefix, 0), 0u) << opened;
  const std::string share_id = opened.substr(prefix.size(), opened.find("&uk=") - prefix.size());
  const std::string share_uk = opened.substr(opened.find("&uk=") + 4);
  EXPECT_NE(page.find("SHARE_ID = \"" + share_id + "\";"), std::string::npos);
  EXPECT_NE(page.find("SHARE_UK = \"" + share_uk + "\";"), std::string::npos);

  Search(MainWindow::kCloudTab, "单选框_综合搜", "教程");
  const std::string link = Cell("超级列表框1", 0, 3);
  EXPECT_TRUE(DoubleClick("超级列表框1", 0).empty());
  ASSERT_EQ(browser_.opened.size(), 2u);
  EXPECT_EQ(browser_.opened[1].toStdString(), link) << "comprehensive rows open as they are";
}

// A detail page that never answers: the window goes on (a timer fires, the
// list shows it is busy), and the clipboard keeps what it held.
TEST_F(WindowActivationTest, ADetailPageThatNeverAnswersLeavesTheWindowAlive) {
  auto server = std::make_unique<testing::TestServer>();
  server->Route("/detail.html", [](const testing::RecordedRequest&) {
    testing::Reply reply;
    reply.mode = testing::Reply::Mode::kStall;
    return reply;
  });
  ListRows({server->url("/detail.html")});
  QTreeWidget* list = Get<QTreeWidget>("超级列表框2");

  const auto boxes = Activation("超级列表框2", [&] {
    testing::DoubleClickRow(list, 0);
    bool fired = false;
    QTimer::singleShot(20, window_.get(), [&fired] { fired = true; });
    ASSERT_TRUE(testing::RunUntil([&] { return fired && server->requests().size() == 1; }));
    EXPECT_TRUE(window_->Resolving(MainWindow::kFilmTab));
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::BusyCursor);
    server.reset();  // the connection closes: the fetch ends without a page
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].startsWith(QString::fromUtf8("信息：: "))) << boxes[0].toStdString();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_NE(list->viewport()->cursor().shape(), Qt::BusyCursor);
}

// A slow detail page, then a double-click on another row: the other row's
// link is copied, and the slow page's link, when it comes, is not.
TEST_F(WindowActivationTest, ASupersededDoubleClickLeavesTheClipboardAlone) {
  const auto page = [](const std::string& magnet) {
    return testing::Reply{
        200,
        {"Content-Type: text/html; charset=utf-8"},
        R"(<a id="magnetDownload" href=")" + magnet + R"(" class="btn btn-primary">下载</a>)"};
  };
  testing::Gate page_asked, answer;
  testing::TestServer server;
  server.Route("/slow.html", [&](const testing::RecordedRequest&) {
    page_asked.Open();
    answer.Wait();
    return page("magnet:?xt=slow");
  });
  server.Route("/quick.html",
               [&](const testing::RecordedRequest&) { return page("magnet:?xt=quick"); });
  ListRows({server.url("/slow.html"), server.url("/quick.html")});

  testing::DoubleClickRow(Get<QTreeWidget>("超级列表框2"), 0);
  page_asked.Wait();
  EXPECT_EQ(DoubleClick("超级列表框2", 1), std::vector<QString>{"信息：: 磁力链接已复制"});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "magnet:?xt=quick");
  const auto boxes = Activation("超级列表框2", [&] { answer.Open(); });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "magnet:?xt=quick");
}

}  // namespace
}  // namespace vellox::app

#include "window_activation_test.moc"
