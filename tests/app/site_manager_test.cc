// The site manager over a real search service, the sample sites on loopback,
// and the user's folders in a temporary folder (offscreen platform).

#include "app/site_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/workers.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/site_definition.h"
#include "search/site_switches.h"
#include "tests/app/window_test_util.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

namespace fs = std::filesystem;
using app::SiteManager;

// Reads the whole file in binary mode so that tests can compare exact bytes, including a byte
// order mark and each "\n"; a file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Makes the parent folders first, so tests can write into folders that do not exist yet, such as
// "elsewhere" or "config/vellox".
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A loopback address nothing listens on: connections to it are refused.
std::string RefusingRoot() {
  // Binds a loopback socket only to get a port number, then closes it, so the returned root points
  // at a port with no listener.
  const LoopbackSocket bound = BindLoopback(-1);
  ::close(bound.fd);
  return "http://127.0.0.1:" + std::to_string(bound.port) + "/";
}

// A built-in definition's text under another id, caption and root name.
std::string DefinitionLike(std::string_view built_in, const std::string& id,
                           const std::string& caption, const std::string& root,
                           const std::string& link) {
  // Stays empty when no built-in file has the given name; every replace below then records a
  // failure.
  std::string text;
  for (const search::DefinitionFile& file : search::BuiltInDefinitionFiles()) {
    if (file.name == built_in) text = std::string(file.text);
  }
  // Replaces only the first match and adds a non-fatal failure when the marker is missing, leaving
  // the text as it was. This keeps a changed built-in file from quietly producing a copy of the
  // original site.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << from;
      return;
    }
    text.replace(at, from.size(), to);
  };
  replace("id: site1", "id: " + id);
  replace("caption: 资源站1", "caption: " + caption);
  // Adds a links line after the new root name. For example, root "Site7Root" becomes "root:
  // Site7Root\nlinks: ['<link>']", which gives the site its own address even when no roots entry
  // names that root.
  replace("root: ResourceSiteRoot1", "root: " + root + "\nlinks: ['" + link + "']");
  return text;
}

// Sets an environment variable for the object's lifetime. On destruction it puts back the earlier
// value, or removes the variable if there was none. Only the name pointer is kept, so the name
// must outlive the object; the callers here pass string literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SiteManagerTest : public ::testing::Test {
 protected:
  // Points XDG_DATA_HOME and XDG_CONFIG_HOME into a fresh temporary folder before anything reads
  // the user's folders, so definitions, switches and roots all land there. It starts the sample
  // sites on a free port, makes site2 unreachable, and writes a user definition site7 before the
  // catalog loads, which gives nine sites in all.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellox-manager-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern holds the created folder's path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    data_.emplace("XDG_DATA_HOME", (folder_ / "data").string());
    config_.emplace("XDG_CONFIG_HOME", (folder_ / "config").string());
    ASSERT_TRUE(sites_.Start("127.0.0.1", 0));

    roots_ = sites_.Roots(search::BuiltInSiteRoots());
    roots_.ResourceSiteRoot2 = RefusingRoot();
    definitions_ = search::UserDefinitionsFolder();
    // Checks that the definitions folder really follows XDG_DATA_HOME, so no test touches the real
    // user's files.
    ASSERT_EQ(definitions_, (folder_ / "data" / "vellox" / "sites").string());
    WriteFile(
        fs::path(definitions_) / "site7.yaml",
        DefinitionLike("site1.yaml", "site7", "资源站7", "Site7Root", roots_.ResourceSiteRoot1));
    std::vector<std::string> errors;
    auto catalog = search::SiteCatalog::Load(definitions_, &errors);
    // front() is only evaluated when errors is non-empty, because gtest streams the message only
    // when the assertion fails.
    ASSERT_TRUE(errors.empty()) << errors.front();
    search::SearchService::Options options;
    // Short limits keep each test bounded: 2000 ms per phase and 5 s per site.
    options.limits.phase_timeout_ms = 2000;
    options.limits.site_deadline = std::chrono::seconds(5);
    service_ = std::make_unique<search::SearchService>(
        catalog, roots_, http::HttpContext{*cookies_, platform::DefaultRequestEngine()}, options);
    // DefaultPath is read after XDG_CONFIG_HOME is set, so the switches file lives under the
    // temporary config folder, as the switch test later checks.
    switches_ = std::make_unique<search::SiteSwitches>(search::SiteSwitches::DefaultPath());
  }

  // The manager is destroyed before the service it was built on, and both before the temporary
  // folder is removed. The environment variables are restored later, when the fixture itself is
  // destroyed.
  void TearDown() override {
    manager_.reset();
    service_.reset();
    fs::remove_all(folder_);
  }

  // Builds and shows the manager on first use only, so picked_, answer_ and paths_ must be set
  // before the first call when the constructor depends on them. The hooks replace the real dialogs
  // and the desktop. The file picker returns picked_. The address prompt records the text it was
  // shown and returns answer_. Opened URLs are collected in opened_.
  SiteManager& Manager() {
    if (!manager_) {
      app::SiteManagerHooks hooks;
      hooks.pick_definition_file = [this](QWidget*) { return picked_; };
      hooks.ask_addresses = [this](QWidget*, const QString&, const QString& current) {
        shown_addresses_ = current;
        return answer_;
      };
      hooks.open_url = [this](const QUrl& url) { opened_.push_back(url); };
      manager_ = std::make_unique<SiteManager>(
          *service_, *switches_, paths_.value_or(app::SiteManagerPaths::Default()), hooks);
      manager_->show();
    }
    return *manager_;
  }

  // A missing row adds a non-fatal failure and returns null; Cell then gives an empty string, so
  // the later checks fail instead of crashing.
  QTreeWidgetItem* Row(const char* id) {
    QTreeWidgetItem* row = Manager().RowOf(QString::fromUtf8(id));
    if (row == nullptr) ADD_FAILURE() << "no row " << id;
    return row;
  }
  std::string Cell(const char* id, int column) {
    QTreeWidgetItem* row = Row(id);
    return row != nullptr ? row->text(column).toStdString() : std::string();
  }
  // Finds widgets by object name; the list is "列表_站点", and buttons are named the same way.
  void Select(const char* id) {
    Find<QTreeWidget>(Manager(), "列表_站点")->setCurrentItem(Row(id));
  }
  void Click(const char* button) { Find<QPushButton>(Manager(), button)->click(); }
  std::string Message() { return Manager().Message().toStdString(); }

  fs::path folder_;
  std::optional<ScopedEnv> data_;
  std::optional<ScopedEnv> config_;
  tools::SampleSitesServer sites_;
  search::SiteRoots roots_;
  std::string definitions_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  std::unique_ptr<search::SearchService> service_;
  std::unique_ptr<search::SiteSwitches> switches_;
  // An empty value stands for the picker returning nothing.
  QString picked_;
  // std::nullopt stands for the address prompt being cancelled.
  std::optional<QString> answer_;
  QString shown_addresses_;
  std::vector<QUrl> opened_;
  std::optional<app::SiteManagerPaths> paths_;  // the user's folders unless set
  std::unique_ptr<SiteManager> manager_;
};

TEST_F(SiteManagerTest, ListsTheBuiltInSitesAndTheUsersOwn) {
  SiteManager& manager = Manager();
  EXPECT_EQ(manager.windowTitle().toStdString(), "站点管理");
  EXPECT_EQ(manager.objectName().toStdString(), "窗口_站点管理");
  auto* list = Find<QTreeWidget>(manager, "列表_站点");
  // The count is the eight built-in sites plus site7, which SetUp writes into the definitions
  // folder.
  ASSERT_EQ(list->topLevelItemCount(), 9) << "eight built-in sites and site7";

  struct Case {
    const char* id;
    const char* caption;
    const char* kind;
    const char* origin;
    std::string address;
    const char* why;
  } cases[] = {
      {"site1", "资源站1", "资源站", "内置", roots_.ResourceSiteRoot1, "a built-in resource site"},
      {"site2", "资源站2", "资源站", "内置", roots_.ResourceSiteRoot2, "its root from the roots"},
      {"pro", "专业搜索", "网盘", "内置", roots_.ProSearchRoot, "a cloud-disk mode"},
      {"site7", "资源站7", "资源站", "用户", roots_.ResourceSiteRoot1,
       "the user's site: its own link, as no roots file names Site7Root"},
  };
  // Every listed site starts checked, has no last result and no failures, and shows as available.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QTreeWidgetItem* row = Row(c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Cell(c.id, SiteManager::kSiteColumn), c.caption);
    EXPECT_EQ(row->checkState(SiteManager::kSiteColumn), Qt::Checked);
    EXPECT_EQ(Cell(c.id, SiteManager::kIdColumn), c.id);
    EXPECT_EQ(Cell(c.id, SiteManager::kKindColumn), c.kind);
    EXPECT_EQ(Cell(c.id, SiteManager::kOriginColumn), c.origin);
    EXPECT_EQ(Cell(c.id, SiteManager::kAddressColumn), c.address);
    EXPECT_EQ(Cell(c.id, SiteManager::kLastColumn), "");
    EXPECT_EQ(Cell(c.id, SiteManager::kFailuresColumn), "0");
    EXPECT_EQ(Cell(c.id, SiteManager::kStateColumn), "可用");
  }
}

// Each click marks its row "测试中…" at once; both tests then run until Testing() turns false. site7
// answers from the sample sites, and its address cell marks the answering mirror with ★. site2's
// root is the refusing port, so it records one failure, both in the row and in the service's
// health book.
TEST_F(SiteManagerTest, TestShowsEachSitesOutcomeInItsRow) {
  SiteManager& manager = Manager();
  QSignalSpy tested(&manager, &SiteManager::siteTested);
  for (const char* id : {"site7", "site2"}) {
    Select(id);
    Click("按钮_测试");
    EXPECT_EQ(Cell(id, SiteManager::kLastColumn), "测试中…");
  }
  ASSERT_TRUE(RunUntil([&] { return !manager.Testing(); }));
  EXPECT_EQ(tested.count(), 2);

  const std::string up = Cell("site7", SiteManager::kLastColumn);
  EXPECT_EQ(up.rfind("10 条，正常，HTTP 200，", 0), 0u) << up;
  EXPECT_EQ(Cell("site7", SiteManager::kAddressColumn), "★" + roots_.ResourceSiteRoot1)
      << "the mirror that answered";
  EXPECT_EQ(Cell("site7", SiteManager::kFailuresColumn), "0");

  const std::string refused = Cell("site2", SiteManager::kLastColumn);
  EXPECT_EQ(refused.rfind("0 条，无法连接（连接被拒绝），", 0), 0u) << refused;
  EXPECT_EQ(Cell("site2", SiteManager::kAddressColumn), roots_.ResourceSiteRoot2);
  EXPECT_EQ(Cell("site2", SiteManager::kFailuresColumn), "1");
  EXPECT_EQ(service_->health().Get("site2").consecutive_failures, 1);
  EXPECT_EQ(Cell("site1", SiteManager::kLastColumn), "") << "a site not tested";
}

// One testsFinished signal follows a whole run. Every site except site2 answers HTTP 200, while
// site2 still has the refusing root from SetUp.
TEST_F(SiteManagerTest, TestAllTestsEverySite) {
  SiteManager& manager = Manager();
  QSignalSpy finished(&manager, &SiteManager::testsFinished);
  Click("按钮_全部测试");
  EXPECT_TRUE(manager.Testing());
  ASSERT_TRUE(RunUntil([&] { return !manager.Testing(); }));
  EXPECT_EQ(finished.count(), 1);
  for (const char* id : {"site1", "site3", "site4", "site5", "site6", "pro", "web", "site7"}) {
    SCOPED_TRACE(id);
    EXPECT_NE(Cell(id, SiteManager::kLastColumn).find("条，正常，HTTP 200，"), std::string::npos)
        << Cell(id, SiteManager::kLastColumn);
  }
  EXPECT_NE(Cell("site2", SiteManager::kLastColumn).find("无法连接"), std::string::npos);
}

// site4's root is moved to a server that does not answer, so its test is still running when the
// dialog closes. Closing cancels the test at once: the row is cleared, no siteTested arrives even
// after pending events run, and the health book records nothing.
TEST_F(SiteManagerTest, ClosingTheDialogCancelsItsTests) {
  testing::SilentServer silent;
  search::SiteRoots roots = roots_;
  roots.ResourceSiteRoot4 = silent.url("/");
  service_->SetRoots(roots);
  SiteManager& manager = Manager();
  QSignalSpy tested(&manager, &SiteManager::siteTested);
  Select("site4");
  Click("按钮_测试");
  ASSERT_TRUE(manager.Testing());
  manager.close();
  EXPECT_FALSE(manager.Testing());
  EXPECT_EQ(Cell("site4", SiteManager::kLastColumn), "") << "no 测试中… left behind";
  QCoreApplication::processEvents();
  EXPECT_EQ(tested.count(), 0);
  EXPECT_EQ(service_->health().Get("site4").last, std::nullopt) << "a cancelled test is no outcome";
}

// Unchecking a row takes effect at once. The service's disabled set, the state cell, the message,
// the siteSwitched signal (id, false) and the site list all change before any other call. A second
// SiteSwitches loaded from the same path shows that the change was saved to sites.conf.
TEST_F(SiteManagerTest, SwitchingASiteOffIsAppliedAndKept) {
  SiteManager& manager = Manager();
  QSignalSpy switched(&manager, &SiteManager::siteSwitched);
  Row("site3")->setCheckState(SiteManager::kSiteColumn, Qt::Unchecked);
  EXPECT_EQ(service_->disabled(), (std::set<std::string>{"site3"}));
  EXPECT_EQ(Cell("site3", SiteManager::kStateColumn), "已停用");
  EXPECT_EQ(Message(), "已停用 资源站3");
  ASSERT_EQ(switched.count(), 1);
  EXPECT_EQ(switched[0][0].toString().toStdString(), "site3");
  EXPECT_FALSE(switched[0][1].toBool());
  const auto all = service_->AllSites(search::SiteKind::kResource);
  EXPECT_EQ(std::count(all.begin(), all.end(), "site3"), 0);

  search::SiteSwitches restarted(search::SiteSwitches::DefaultPath());
  ASSERT_TRUE(restarted.Load());
  EXPECT_EQ(restarted.disabled(), (std::set<std::string>{"site3"}));
  EXPECT_TRUE(fs::exists(folder_ / "config" / "vellox" / "sites.conf"));

  // The row menu switches it on again.
  QMenu* menu =
      RowMenuByMouse(Find<QTreeWidget>(manager, "列表_站点"),
                     Find<QTreeWidget>(manager, "列表_站点")->indexOfTopLevelItem(Row("site3")));
  ASSERT_NE(menu, nullptr);
  QAction* on = MenuAction(menu, "启用");
  ASSERT_NE(on, nullptr);
  on->trigger();
  menu->close();
  EXPECT_TRUE(service_->disabled().empty());
  EXPECT_EQ(Row("site3")->checkState(SiteManager::kSiteColumn), Qt::Checked);
  EXPECT_EQ(switched.count(), 2);
  search::SiteSwitches again(search::SiteSwitches::DefaultPath());
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.disabled().empty());
}

// The failures are recorded straight into the health book, kFailuresToBackOff times (three, as the
// failures cell shows). The state cell then reads "暂停至 " plus the back-off end in local HH:mm.
// Recovering the selected site resets the failures and the state, and the health book no longer
// reports a back-off.
TEST_F(SiteManagerTest, ThreeFailuresShowTheBackOffAndRecoverLiftsIt) {
  http::RequestOutcome unreachable;
  unreachable.status = http::RequestOutcome::Status::kUnreachable;
  unreachable.elapsed_ms = 4;
  for (int i = 0; i < search::SiteHealthBook::kFailuresToBackOff; ++i) {
    service_->health().Record("site4", unreachable, roots_.ResourceSiteRoot4,
                              search::SiteHealthBook::Now());
  }
  const int64_t until = service_->health().Get("site4").backed_off_until;
  ASSERT_GT(until, search::SiteHealthBook::Now());

  Manager();
  EXPECT_EQ(Cell("site4", SiteManager::kFailuresColumn), "3");
  EXPECT_EQ(QString::fromStdString(Cell("site4", SiteManager::kStateColumn)),
            QStringLiteral("暂停至 ") +
                QDateTime::fromSecsSinceEpoch(until).toLocalTime().toString("HH:mm"));
  const std::string last = Cell("site4", SiteManager::kLastColumn);
  EXPECT_EQ(last.rfind("无法连接，4 ms，", 0), 0u) << last;

  Select("site4");
  Click("按钮_恢复");
  EXPECT_EQ(Cell("site4", SiteManager::kStateColumn), "可用");
  EXPECT_EQ(Cell("site4", SiteManager::kFailuresColumn), "0");
  EXPECT_EQ(Message(), "已恢复 资源站4");
  EXPECT_FALSE(service_->health().BackedOff("site4", search::SiteHealthBook::Now()));
}

// The cases run in order on one roots file, and each one starts from what the previous one wrote.
// The answer's lines are trimmed and written as one space-separated line, replacing the existing
// entry in place while keeping the comment and the blank line. A root name that is not yet in the
// file, Site7Root, is added as a new line at the end. An ftp address is refused and nothing is
// written.
TEST_F(SiteManagerTest, EditAddressesWritesTheUsersRootsFile) {
  const fs::path roots_file = folder_ / "config" / "vellox" / "roots";
  const std::string before =
      "# my roots\nResourceSiteRoot3 = http://old.example/\n\nProSearchRoot = "
      "http://pro.example/\n";
  WriteFile(roots_file, before);
  QSignalSpy changed(&Manager(), &SiteManager::rootsChanged);
  struct Case {
    const char* id;
    QString answer;
    std::string file;     // after
    std::string address;  // the row's
    const char* why;
  } cases[] = {
      {"site3", "http://a.example/\n  http://b.example/ \n",
       "# my roots\nResourceSiteRoot3 = http://a.example/ http://b.example/\n\nProSearchRoot = "
       "http://pro.example/\n",
       "http://a.example/  http://b.example/", "a line replaced in place, mirrors in order"},
      {"site7", "http://c.example/",
       "# my roots\nResourceSiteRoot3 = http://a.example/ http://b.example/\n\nProSearchRoot = "
       "http://pro.example/\nSite7Root = http://c.example/\n",
       "http://c.example/", "the user's site's root name: a line added"},
      {"site1", "ftp://x.example/",
       "# my roots\nResourceSiteRoot3 = http://a.example/ http://b.example/\n\nProSearchRoot = "
       "http://pro.example/\nSite7Root = http://c.example/\n",
       roots_.ResourceSiteRoot1, "refused as the roots file refuses it: nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    answer_ = c.answer;
    Select(c.id);
    Click("按钮_编辑地址");
    EXPECT_EQ(ReadFile(roots_file), c.file);
    EXPECT_EQ(Cell(c.id, SiteManager::kAddressColumn), c.address);
  }
  // Only the two accepted edits emit rootsChanged, and the service's roots follow the file.
  EXPECT_EQ(changed.count(), 2) << "the refused one changes nothing";
  EXPECT_EQ(service_->roots()->ResourceSiteRoot3, "http://a.example/ http://b.example/");
  EXPECT_EQ(service_->roots()->more.at("Site7Root"), "http://c.example/");
  EXPECT_EQ(service_->roots()->ResourceSiteRoot1, roots_.ResourceSiteRoot1);
  EXPECT_NE(Message().find("ResourceSiteRoot1"), std::string::npos) << Message();
  // The prompt showed site1's current address, because it was the last site asked.
  EXPECT_EQ(shown_addresses_.toStdString(), roots_.ResourceSiteRoot1) << "the current mirrors";

  // What the program reads at its next start.
  search::SiteRoots reread = search::BuiltInSiteRoots();
  std::string error;
  EXPECT_TRUE(search::LoadUserRoots(reread, error, service_->sites()->ExtraAddressNames()))
      << error;
  EXPECT_EQ(reread.ResourceSiteRoot3, "http://a.example/ http://b.example/");
}

TEST_F(SiteManagerTest, ImportRefusesABadFileAndAddsAGoodOne) {
  SiteManager& manager = Manager();
  QSignalSpy reloaded(&manager, &SiteManager::sitesChanged);
  const fs::path bad = folder_ / "elsewhere" / "bad.yaml";
  std::string text =
      DefinitionLike("site1.yaml", "site8", "资源站8", "Site8Root", roots_.ResourceSiteRoot1);
  // 14 is the length of "kind: resource", so the bad copy differs only in its kind value.
  const std::size_t kind = text.find("kind: resource");
  WriteFile(bad, text.substr(0, kind) + "kind: torrent" + text.substr(kind + 14));
  picked_ = QString::fromStdString(bad.string());
  Click("按钮_导入定义");
  // The message is exactly the checker's error, starting with the file's path and line number
  // (":5: kind"). Nothing is copied, no row is added, and sitesChanged stays silent.
  EXPECT_EQ(Message(), search::CheckDefinitionFile(bad.string()).error);
  EXPECT_EQ(Message().rfind(bad.string() + ":5: kind", 0), 0u) << Message();
  EXPECT_FALSE(fs::exists(fs::path(definitions_) / "site8.yaml"));
  EXPECT_EQ(Find<QTreeWidget>(manager, "列表_站点")->topLevelItemCount(), 9);
  EXPECT_EQ(reloaded.count(), 0);

  const fs::path good = folder_ / "elsewhere" / "mine.yaml";
  WriteFile(good, text);
  picked_ = QString::fromStdString(good.string());
  // A valid file is copied under its id, site8.yaml, not under its own name. The list reloads to
  // ten rows with the new site selected, and exactly one sitesChanged is emitted.
  Click("按钮_导入定义");
  EXPECT_EQ(ReadFile(fs::path(definitions_) / "site8.yaml"), text);
  ASSERT_EQ(Find<QTreeWidget>(manager, "列表_站点")->topLevelItemCount(), 10);
  EXPECT_EQ(Cell("site8", SiteManager::kSiteColumn), "资源站8");
  EXPECT_EQ(Cell("site8", SiteManager::kOriginColumn), "用户");
  EXPECT_NE(service_->sites()->Find("site8"), nullptr);
  EXPECT_EQ(reloaded.count(), 1);
  EXPECT_EQ(Message().rfind("已导入 资源站8（site8）", 0), 0u) << Message();
  EXPECT_EQ(Find<QTreeWidget>(manager, "列表_站点")->currentItem(), Row("site8"));

  // Nothing picked: nothing happens.
  picked_.clear();
  Click("按钮_导入定义");
  EXPECT_EQ(Find<QTreeWidget>(manager, "列表_站点")->topLevelItemCount(), 10);
}

// The definitions folder is removed first; the button creates it again and hands its file URL to
// the open_url hook, once.
TEST_F(SiteManagerTest, OpenDefinitionsFolderMakesItAndHandsItToTheDesktop) {
  fs::remove_all(definitions_);
  Manager();
  Click("按钮_打开定义文件夹");
  EXPECT_TRUE(fs::is_directory(definitions_));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(definitions_)));
}

// An empty SiteManagerPaths stands for having no user folders. Import and open-folder are then
// disabled, and an address edit changes only the running service and the row; no roots file is
// created.
TEST_F(SiteManagerTest, WithoutTheUsersFoldersChangesHoldForThisRun) {
  paths_ = app::SiteManagerPaths{};
  SiteManager& manager = Manager();
  EXPECT_FALSE(Find<QPushButton>(manager, "按钮_导入定义")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(manager, "按钮_打开定义文件夹")->isEnabled());
  answer_ = "http://a.example/";
  Select("site3");
  Click("按钮_编辑地址");
  EXPECT_EQ(service_->roots()->ResourceSiteRoot3, "http://a.example/");
  EXPECT_EQ(Cell("site3", SiteManager::kAddressColumn), "http://a.example/");
  EXPECT_EQ(Message(), "已保存 资源站3 的地址（没有配置文件夹，只在本次运行中有效）");
  EXPECT_FALSE(fs::exists(folder_ / "config" / "vellox" / "roots"));
}

// The window is 720 x 520 at (40, 40). Open shows a non-modal manager that fits the available
// screen. A second Open returns the same dialog, and the dialog's centre lies within 4 px
// (Manhattan distance) of the window's centre.
TEST_F(SiteManagerTest, OpenShowsOneManagerCentredOverItsWindow) {
  QWidget window;
  window.setGeometry(40, 40, 720, 520);  // the offscreen screen is 800 x 600
  window.show();
  QPointer<SiteManager> opened = SiteManager::Open(*service_, *switches_, &window);
  ASSERT_FALSE(opened.isNull());
  EXPECT_TRUE(opened->isVisible());
  EXPECT_FALSE(opened->isModal());
  EXPECT_TRUE(window.screen()->availableGeometry().contains(opened->frameGeometry()))
      << "no larger than the screen";
  EXPECT_EQ(SiteManager::Open(*service_, *switches_, &window), opened.data()) << "raised again";
  const QPoint offset = opened->frameGeometry().center() - window.frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();

  opened->close();
  // Processes pending deferred deletes, so a deleteLater() issued on close takes effect and the
  // QPointer becomes null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(opened.isNull()) << "deleted once closed";
}

TEST_F(SiteManagerTest, EditAddressesRefusesWhatTheRootsFileWouldRefuse) {
  const fs::path roots_file = folder_ / "config" / "vellox" / "roots";
  // The file starts with the UTF-8 byte order mark, to check that the entry after it is still
  // found and the mark is kept.
  const std::string before = "\xEF\xBB\xBFResourceSiteRoot5 = http://old.example/\n";
  WriteFile(roots_file, before);
  std::string nine;
  // Nine mirrors, one more than the limit the message names.
  for (int i = 0; i < 9; ++i) nine += "http://m" + std::to_string(i) + ".example/\n";
  struct Case {
    std::optional<QString> answer;
    std::string message;  // starts with
    const char* why;
  } cases[] = {
      {std::nullopt, "", "cancelled: nothing said, nothing written"},
      {" \n\t", "地址不能为空", "no address"},
      {QString::fromStdString(nine), "地址太多：最多 8 个", "more mirrors than a site may have"},
      {"http://a.example/path?x=1", "编辑地址:1: ResourceSiteRoot5", "a root holds no query"},
      {"http://user@a.example/", "编辑地址:1: ResourceSiteRoot5", "no user name"},
  };
  SiteManager& manager = Manager();
  QSignalSpy changed(&manager, &SiteManager::rootsChanged);
  // Selected once; every case below edits site5. Each refused or cancelled answer leaves the file
  // byte for byte as it was, keeps the service's root, and emits no rootsChanged.
  Select("site5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    answer_ = c.answer;
    Click("按钮_编辑地址");
    EXPECT_EQ(Message().rfind(c.message, 0), 0u) << Message();
    EXPECT_EQ(ReadFile(roots_file), before);
    EXPECT_EQ(service_->roots()->ResourceSiteRoot5, roots_.ResourceSiteRoot5);
  }
  EXPECT_EQ(changed.count(), 0);

  // The line after the byte order mark is replaced, the mark kept.
  answer_ = "http://new.example/";
  Click("按钮_编辑地址");
  EXPECT_EQ(ReadFile(roots_file), "\xEF\xBB\xBFResourceSiteRoot5 = http://new.example/\n");

  // A roots file too large to be one is left alone.
  const std::string huge(search::kMaxRootsFileBytes + 1, '#');
  WriteFile(roots_file, huge);
  answer_ = "http://other.example/";
  Click("按钮_编辑地址");
  EXPECT_EQ(Message(), "无法读取地址文件 " + roots_file.string());
  EXPECT_EQ(ReadFile(roots_file), huge);
  EXPECT_EQ(service_->roots()->ResourceSiteRoot5, "http://new.example/");
}

// A user copy of site3 with only its caption changed is saved as site3.yaml, named by its id and
// not by the picked file's name. It takes over the built-in row, so the list keeps nine rows and
// the row's origin becomes "用户".
TEST_F(SiteManagerTest, ImportReplacesABuiltInSiteByItsId) {
  const fs::path mine = folder_ / "elsewhere" / "my-site3.yml";
  std::string text;
  for (const search::DefinitionFile& file : search::BuiltInDefinitionFiles()) {
    if (file.name == "site3.yaml") text = std::string(file.text);
  }
  const std::size_t caption = text.find("caption: 资源站3");
  ASSERT_NE(caption, std::string::npos);
  text.replace(caption, std::string("caption: 资源站3").size(), "caption: 我的资源站3");
  WriteFile(mine, text);
  picked_ = QString::fromStdString(mine.string());
  SiteManager& manager = Manager();
  Click("按钮_导入定义");
  EXPECT_EQ(ReadFile(fs::path(definitions_) / "site3.yaml"), text) << "named by its id";
  EXPECT_EQ(Find<QTreeWidget>(manager, "列表_站点")->topLevelItemCount(), 9) << "no new row";
  EXPECT_EQ(Cell("site3", SiteManager::kSiteColumn), "我的资源站3");
  EXPECT_EQ(Cell("site3", SiteManager::kOriginColumn), "用户");
}

// The window reaches the manager from the ▾ menu and from the 关于软件 tab.
TEST_F(SiteManagerTest, TheWindowOpensItFromTheMenuAndTheAboutTab) {
  // Until an opener is set, the "关于软件" button is disabled. Both entry points call the same opener,
  // and since Open raises a dialog that is already open, the window ends with a single manager
  // child.
  app::MainWindow window(app::MakeTabRoutines(*service_));
  int opened = 0;
  auto* about = Find<QPushButton>(window, "按钮_站点管理");
  EXPECT_FALSE(about->isEnabled()) << "nothing to open yet";
  window.SetSiteManagerOpener([&] {
    ++opened;
    SiteManager::Open(*service_, *switches_, &window);
  });
  EXPECT_TRUE(about->isEnabled());
  about->click();
  EXPECT_EQ(opened, 1);
  auto* manager = window.findChild<SiteManager*>();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->objectName().toStdString(), "窗口_站点管理");

  QMenu* menu = Find<QToolButton>(window, "按钮_影视全部站点")->menu();
  ASSERT_NE(menu, nullptr);
  // The menu's entries are looked for only after aboutToShow is emitted, the signal a real popup
  // would send.
  emit menu->aboutToShow();
  QAction* entry = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QString::fromUtf8("站点管理…")) entry = action;
  }
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(window.findChildren<SiteManager*>().size(), 1) << "the open one is raised, not doubled";
}

}  // namespace
}  // namespace vellox::testing
