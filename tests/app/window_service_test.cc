// The real window (offscreen platform) over a real SearchService and the
// sample sites on loopback: Stop and Escape close a run's connections and
// keep its rows, the status line names what each site did (down, switched
// off, backed off, a mirror that answered, the first run), a site of the
// user's own joins the ▾ menu and the all-sites search, and superseded
// searches never hold more threads than the service has.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/workers.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/site_definition.h"
#include "tests/app/window_test_util.h"
#include "tests/support/recording_user.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

using app::MainWindow;
using namespace std::chrono_literals;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Where nothing listens: a site that is down.
constexpr char kDown[] = "http://127.0.0.1:1/";

// Short waits: a test must never sit out the real 15 s phases.
search::SearchService::Options ShortWaits() {
  search::SearchService::Options options;
  options.limits.site_deadline = 20s;
  options.limits.phase_timeout_ms = 20000;
  return options;
}

// The window over a service over the sample sites, on the film tab, with a
// keyword typed. Roots and options are set before Open().
class WindowServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sites_.Start("127.0.0.1", 0));
    roots_ = sites_.Roots(search::BuiltInSiteRoots());
  }
  void TearDown() override {
    window_.reset();
    service_.reset();
  }

  void Open(std::shared_ptr<const search::SiteCatalog> catalog = nullptr) {
    service_ = std::make_unique<TestService>(roots_, options_, std::move(catalog));
    app::TabRoutines routines = app::MakeTabRoutines(service_->get());
    routines.user = &user_;
    window_ = std::make_unique<MainWindow>(routines);
    window_->show();
    Get<QTabWidget>("高级选择夹1")->setCurrentIndex(MainWindow::kFilmTab);
    keyword()->setText(Q("星际"));
  }

  template <typename T>
  T* Get(const char* name) {
    return Find<T>(*window_, name);
  }
  QLineEdit* keyword() { return Get<QLineEdit>("编辑框_影视关键字"); }
  QTreeWidget* list() { return Get<QTreeWidget>("超级列表框2"); }
  QPushButton* search_button() { return Get<QPushButton>("按钮_影视搜一搜"); }
  QString status() { return window_->StatusText(MainWindow::kFilmTab); }

  void SearchAll() { QTest::keyClick(keyword(), Qt::Key_Return, Qt::ControlModifier); }
  // Runs `act`, then waits for the film tab's search to end.
  template <typename Act>
  void AndWait(Act act) {
    act();
    ASSERT_TRUE(WaitForSearch(*window_, MainWindow::kFilmTab));
  }

  tools::SampleSitesServer sites_;
  search::SiteRoots roots_;
  search::SearchService::Options options_ = ShortWaits();
  RecordingUser user_;
  std::unique_ptr<TestService> service_;
  std::unique_ptr<MainWindow> window_;
};

// A site that reads the request and never answers holds a search open; Stop
// (the button or Escape) closes its connection at once, the rows the other
// sites listed stay, and the status line says so.
TEST_F(WindowServiceTest, StopClosesTheHeldConnectionAndKeepsTheRows) {
  struct Case {
    bool all_sites;
    bool by_escape;
    int rows_kept;
    const char* status;  // its start
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {true, false, 50, "全部站点：已停止，5/6 个站点回应，共 50 条结果", "all sites, 停止 clicked"},
      {true, true, 50, "全部站点：已停止，5/6 个站点回应，共 50 条结果", "all sites, Escape"},
      {false, true, 0, "资源站2：已停止", "one site, Escape"},
  };
  // clang-format on
  ScriptedServer silent([](const std::string&) { return Script("", Script::kStall); });
  roots_.ResourceSiteRoot2 = silent.origin() + "/site2/";
  Open();
  Get<QRadioButton>("单选框_资源站2")->setChecked(true);
  int closes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.all_sites) {
      SearchAll();
      ASSERT_TRUE(QTest::qWaitFor([&] { return list()->topLevelItemCount() == 50; }, 20000));
    } else {
      search_button()->click();
    }
    ASSERT_TRUE(silent.WaitForRequests(static_cast<size_t>(closes) + 1, 10s));
    EXPECT_TRUE(window_->Searching(MainWindow::kFilmTab));
    EXPECT_EQ(search_button()->text(), Q("停止"));

    if (c.by_escape) {
      keyword()->setFocus();
      QTest::keyClick(keyword(), Qt::Key_Escape);
    } else {
      search_button()->click();
    }
    EXPECT_TRUE(silent.WaitForPeerCloses(++closes, 5s)) << "the held connection closes at once";
    EXPECT_FALSE(window_->Searching(MainWindow::kFilmTab));
    EXPECT_EQ(search_button()->text(), Q("搜一搜"));
    EXPECT_EQ(list()->topLevelItemCount(), c.rows_kept);
    EXPECT_TRUE(status().startsWith(Q(c.status))) << status().toStdString();
    if (c.rows_kept == 0) {
      EXPECT_EQ(window_->ListPlaceholder(MainWindow::kFilmTab), Q("已停止"));
    }
  }
  // Nothing of a stopped run comes later.
  QTest::qWait(50);
  EXPECT_EQ(list()->topLevelItemCount(), 0);
}

// A newer command on the tab cancels the older run: its connection closes at
// once, not when the site would have answered.
TEST_F(WindowServiceTest, ANewerCommandClosesTheOlderRunsConnection) {
  ScriptedServer silent([](const std::string&) { return Script("", Script::kStall); });
  roots_.ResourceSiteRoot2 = silent.origin() + "/site2/";
  Open();
  Get<QRadioButton>("单选框_资源站2")->setChecked(true);
  search_button()->click();
  ASSERT_TRUE(silent.WaitForRequests(1, 10s));
  Get<QPushButton>("按钮_影视下一页")->click();
  EXPECT_TRUE(silent.WaitForPeerCloses(1, 5s));
  ASSERT_TRUE(silent.WaitForRequests(2, 10s)) << "page 2 asked";
  EXPECT_TRUE(window_->Searching(MainWindow::kFilmTab));
  EXPECT_EQ(silent.peer_closes(), 1) << "the newer run's connection stays open";
}

// Escape while a double-click resolves: the detail page's connection closes,
// nothing reaches the clipboard, the status line says it stopped.
TEST_F(WindowServiceTest, EscapeStopsAResolution) {
  ScriptedServer silent([](const std::string&) { return Script("", Script::kStall); });
  Open();
  // A site-1 row whose detail page is on the silent server; site 1's rule
  // fetches it.
  app::TabRoutines routines = app::MakeTabRoutines(service_->get());
  routines.user = &user_;
  routines.film_search = [&silent](const search::SearchRequest& request) {
    search::SearchOutcome outcome;
    outcome.source = request.source;
    outcome.site = "site1";
    outcome.request.status = http::RequestOutcome::Status::kOk;
    outcome.rows.push_back({"1", "星际 1", "1 GB", silent.origin() + "/detail/1.html"});
    return outcome;
  };
  window_->SetTabRoutines(routines);
  AndWait([&] { search_button()->click(); });
  ASSERT_EQ(list()->topLevelItemCount(), 1);

  user_.events.clear();
  DoubleClickRow(list(), 0);
  ASSERT_TRUE(silent.WaitForRequests(1, 10s));
  EXPECT_TRUE(window_->Resolving(MainWindow::kFilmTab));
  list()->setFocus();
  QTest::keyClick(list(), Qt::Key_Escape);
  EXPECT_TRUE(silent.WaitForPeerCloses(1, 5s));
  EXPECT_FALSE(window_->Resolving(MainWindow::kFilmTab));
  EXPECT_TRUE(WaitForActivation(*window_, MainWindow::kFilmTab));
  EXPECT_TRUE(user_.events.empty()) << user_.events.front();
  EXPECT_TRUE(status().startsWith(Q("已停止"))) << status().toStdString();
}

// One site down, one switched off: the status line names both; paging asks
// what the search asked, less a site switched off since; a site that failed
// three times running is backed off and named so.
TEST_F(WindowServiceTest, StatusNamesSitesDownSwitchedOffAndBackedOff) {
  roots_.ResourceSiteRoot4 = kDown;
  Open();
  service_->get().SetDisabled({"site6"});

  AndWait([&] { SearchAll(); });
  EXPECT_EQ(list()->topLevelItemCount(), 40);
  EXPECT_EQ(status(), Q("全部站点：4/5 个站点回应，共 40 条结果 · 资源站4 无法连接（连接被拒绝） · "
                        "资源站6 已停用"));

  service_->get().SetDisabled({"site1", "site6"});
  AndWait([&] { Get<QPushButton>("按钮_影视下一页")->click(); });
  EXPECT_EQ(list()->topLevelItemCount(), 30);
  EXPECT_EQ(status(), Q("全部站点：3/4 个站点回应，共 30 条结果 · 资源站4 无法连接（连接被拒绝） · "
                        "资源站1 已停用 · 资源站6 已停用"));

  // The third failure in a row backs site 4 off: the next search leaves it out.
  AndWait([&] { Get<QPushButton>("按钮_影视下一页")->click(); });
  ASSERT_TRUE(service_->get().health().BackedOff("site4", search::SiteHealthBook::Now()));
  AndWait([&] { SearchAll(); });
  EXPECT_EQ(list()->topLevelItemCount(), 30);
  EXPECT_EQ(status(),
            Q("全部站点：3/3 个站点回应，共 30 条结果 · 资源站1 已停用 · 资源站4 暂停中 · "
              "资源站6 已停用"));
}

// A mirror other than the first answered: the status line names its host,
// on the search that found it and on the next, which asks it first.
TEST_F(WindowServiceTest, TheStatusNamesTheMirrorThatAnswered) {
  TestServer failing;
  failing.Route("*", Respond(503, {}, ""));
  std::string good = roots_.ResourceSiteRoot3;
  good.replace(good.find("127.0.0.1"), 9, "localhost");
  roots_.ResourceSiteRoot3 = failing.url("/site3/") + " " + good;
  Open();
  Get<QRadioButton>("单选框_资源站3")->setChecked(true);
  for (int search = 0; search < 2; ++search) {
    SCOPED_TRACE(search);
    AndWait([&] { search_button()->click(); });
    EXPECT_EQ(list()->topLevelItemCount(), 10);
    EXPECT_TRUE(status().startsWith(Q("资源站3：10 条结果，"))) << status().toStdString();
    EXPECT_TRUE(status().endsWith(Q(" 秒 · 经由 localhost"))) << status().toStdString();
  }
  EXPECT_EQ(failing.requests().size(), 1u);

  // The first mirror answering again is not named.
  roots_.ResourceSiteRoot3 = good;
  service_->get().SetRoots(roots_);
  AndWait([&] { search_button()->click(); });
  EXPECT_TRUE(status().endsWith(Q(" 秒"))) << status().toStdString();
}

// A page with more rows than a list keeps: the status line says how many
// were listed.
TEST_F(WindowServiceTest, RowsLeftOutAreNamed) {
  options_.limits.max_rows = 4;
  Open();
  AndWait([&] { search_button()->click(); });
  EXPECT_EQ(list()->topLevelItemCount(), 4);
  EXPECT_TRUE(status().startsWith(Q("资源站1：4 条结果，"))) << status().toStdString();
  EXPECT_TRUE(status().endsWith(Q(" 秒 · 结果过多，只列出前 4 条"))) << status().toStdString();

  AndWait([&] { SearchAll(); });
  EXPECT_EQ(list()->topLevelItemCount(), 24);
  EXPECT_TRUE(status().startsWith(
      Q("全部站点：6/6 个站点回应，共 24 条结果 · 资源站1 结果过多，只列出前 4 条 · ")))
      << status().toStdString();
}

// Every site fails and none has ever answered: the roots are not set up yet.
TEST_F(WindowServiceTest, FirstRunWithNoSiteReachable) {
  for (std::string* root :
       {&roots_.ResourceSiteRoot1, &roots_.ResourceSiteRoot2, &roots_.ResourceSiteRoot3,
        &roots_.ResourceSiteRoot4, &roots_.ResourceSiteRoot5, &roots_.ResourceSiteRoot6}) {
    *root = kDown;
  }
  Open();
  const QString first_run = Q("没有站点可用：请在站点管理中设置地址");
  AndWait([&] { SearchAll(); });
  EXPECT_EQ(status(), first_run);
  EXPECT_EQ(window_->ListPlaceholder(MainWindow::kFilmTab), Q("没有站点回应"));
  AndWait([&] { search_button()->click(); });
  EXPECT_EQ(status(), first_run) << "a search of one site says the same";

  // Once a site has answered, a failure is that site's own.
  roots_.ResourceSiteRoot1 = sites_.Roots(search::BuiltInSiteRoots()).ResourceSiteRoot1;
  service_->get().SetRoots(roots_);
  AndWait([&] { search_button()->click(); });
  EXPECT_TRUE(status().startsWith(Q("资源站1：10 条结果，"))) << status().toStdString();
  Get<QRadioButton>("单选框_资源站2")->setChecked(true);
  AndWait([&] { search_button()->click(); });
  EXPECT_EQ(status(), Q("资源站2：无法连接（连接被拒绝）"));
}

// Sets XDG_DATA_HOME to a folder of the test's own for its life.
class DataHome {
 public:
  DataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellox-data-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    if (const char* old = getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  }
  ~DataHome() {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> old_;
};

// A seventh site, written by the user as a definition file: the ▾ menu
// searches it, the all-sites search asks it too, its rows name it in 来源 and
// resolve by its own detail rule.
TEST_F(WindowServiceTest, AUsersSeventhSite) {
  DataHome home;
  const std::filesystem::path folder = search::UserDefinitionsFolder();
  std::filesystem::create_directories(folder);
  // Site 3's markup at site 3's sample address, under a root name of its own.
  std::ofstream(folder / "site7.yaml") << R"(id: site7
caption: 资源站7
kind: resource
root: Site7Root
links: [')" + roots_.ResourceSiteRoot3 + R"yaml(']
search:
  path: 'search/{keyword}/{page}-1.html'
passes:
  - pattern: '<a href="(.*?)" target="_blank">(.*?)</a>'
    rows: insert
    cells:
      - {field: link, group: 1, prefix: '{root}'}
      - {field: title, group: 2, remove: ['</b>']}
  - pattern: '<li>.*?<span class="lightColor">(.*?)</span></li>'
    rows: fill
    cells:
      - {field: size, group: 1}
detail:
  find:
    thunder: 'href="thunder://(.*?)">'
  copy: 'thunder://{thunder}'
)yaml";
  std::vector<std::string> errors;
  const auto catalog = search::SiteCatalog::Load(search::UserDefinitionsFolder(), &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_NE(catalog->Find("site7"), nullptr);
  Open(catalog);

  QMenu* menu = Get<QToolButton>("按钮_影视全部站点")->menu();
  ASSERT_NE(menu, nullptr);
  QAction* seventh = MenuAction(menu, "搜索 资源站7");
  ASSERT_NE(seventh, nullptr);
  AndWait([&] { seventh->trigger(); });
  ASSERT_EQ(list()->topLevelItemCount(), 10);
  EXPECT_TRUE(status().startsWith(Q("资源站7：10 条结果，"))) << status().toStdString();
  EXPECT_EQ(list()->topLevelItem(0)->text(4), Q("资源站7"));
  // Paging goes on with the same site.
  AndWait([&] { Get<QPushButton>("按钮_影视下一页")->click(); });
  EXPECT_EQ(list()->topLevelItemCount(), 10);
  EXPECT_TRUE(status().startsWith(Q("资源站7："))) << status().toStdString();

  // Its rows copy what its detail rule finds.
  user_.events.clear();
  DoubleClickRow(list(), 0);
  ASSERT_TRUE(WaitForActivation(*window_, MainWindow::kFilmTab));
  ASSERT_EQ(user_.events.size(), 2u);
  EXPECT_EQ(user_.events[0].rfind("clipboard thunder://", 0), 0u) << user_.events[0];
  EXPECT_GT(user_.events[0].size(), std::string("clipboard thunder://").size());

  // Each site's rows apart (the sample sites list the same torrents, which
  // an all-sites list would merge).
  MenuAction(menu, "合并相同结果")->trigger();
  AndWait([&] { SearchAll(); });
  EXPECT_EQ(list()->topLevelItemCount(), 70);
  EXPECT_EQ(status(), Q("全部站点：7/7 个站点回应，共 70 条结果"));
  int seventh_rows = 0;
  for (int row = 0; row < list()->topLevelItemCount(); ++row) {
    if (list()->topLevelItem(row)->text(4) == Q("资源站7")) ++seventh_rows;
  }
  EXPECT_EQ(seventh_rows, 10);
  EXPECT_FALSE(list()->isColumnHidden(4));
}

// Two hundred all-sites searches, each superseding the one before: the
// service never starts more threads than it may, and the list holds the last
// search's rows alone.
TEST_F(WindowServiceTest, SupersededSearchesStayWithinThePool) {
  options_.max_threads = 6;
  Open();
  for (int search = 0; search < 200; ++search) {
    SearchAll();
    if (search % 20 == 0) QCoreApplication::processEvents();
    ASSERT_LE(service_->get().thread_count(), 6u);
  }
  ASSERT_TRUE(WaitForSearch(*window_, MainWindow::kFilmTab));
  EXPECT_LE(service_->get().thread_count(), 6u);
  EXPECT_EQ(list()->topLevelItemCount(), 60);
  EXPECT_EQ(status(), Q("全部站点：6/6 个站点回应，共 60 条结果"));
}

}  // namespace
}  // namespace vellox::testing
