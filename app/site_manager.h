#pragma once
// The site manager (站点管理): every site the program knows — built-in and the
// user's own definitions — with its addresses, the mirror that answered it
// last, its last outcome, its failures and back-off, and the user's switch.
// From here the user tests one site or all of them (a search of a fixed
// keyword each, run by the search service off the GUI thread), switches a
// site off or on (kept in SiteSwitches and applied to the service), edits a
// site's mirrors (written into the user's roots file), imports a definition
// file into the user's folder, opens that folder, and lifts a back-off.
//
// GUI thread only. The service and the switches must outlive the dialog;
// closing the dialog cancels the tests it started.

#include <QDialog>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "search/search_request.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vellox::search {
class SearchRun;
class SearchService;
class SiteSwitches;
}  // namespace vellox::search

namespace vellox::app {

// The folders and files the manager writes; each may be missing (no data or
// configuration folder), which turns the matching action into a message.
struct SiteManagerPaths {
  // The user's definitions: search::UserDefinitionsFolder().
  std::string definitions_folder;
  // The user's roots file: search::UserRootsPath().
  std::optional<std::string> roots_file;

  // The paths of the user's XDG folders.
  static SiteManagerPaths Default();
};

// What the manager asks of the desktop; tests replace them.
struct SiteManagerHooks {
  // Asks for a definition file to import; "" when none was chosen.
  std::function<QString(QWidget* parent)> pick_definition_file;
  // Asks for a site's mirrors, one per line, showing `current`; nullopt when
  // cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& caption,
                                       const QString& current)>
      ask_addresses;
  // Opens a folder in the desktop's file manager.
  std::function<void(const QUrl& folder)> open_url;

  // QFileDialog, QInputDialog and QDesktopServices.
  static SiteManagerHooks Desktop();
};

class SiteManager : public QDialog {
  Q_OBJECT

 public:
  // The list's columns.
  enum Column : int {
    kSiteColumn = 0,  // the switch (check box) and the caption
    kIdColumn,
    kKindColumn,      // 资源站 / 网盘
    kOriginColumn,    // 内置 / 用户
    kAddressColumn,   // the mirrors, ★ before the one that answered last
    kLastColumn,      // the last outcome, or a test's
    kFailuresColumn,  // searches in a row without an answer
    kStateColumn,     // 可用 / 暂停至 HH:MM / 已停用
    kColumnCount,
  };

  // The keyword each test searches for.
  static constexpr const char* kTestKeyword = "test";

  SiteManager(search::SearchService& service, search::SiteSwitches& switches,
              SiteManagerPaths paths, SiteManagerHooks hooks = SiteManagerHooks::Desktop(),
              QWidget* parent = nullptr);
  ~SiteManager() override;

  // Opens the manager over `parent` (modeless, deleted when closed), or
  // raises the one already open there.
  static SiteManager* Open(search::SearchService& service, search::SiteSwitches& switches,
                           QWidget* parent);

  // Tests the selected site; every site.
  void TestSelected();
  void TestAll();
  // Whether a test still runs.
  bool Testing() const { return !tests_.empty(); }
  // Cancels every test still running.
  void CancelTests();

  // The site's row, or null.
  QTreeWidgetItem* RowOf(const QString& id) const;
  // The message line under the list.
  QString Message() const;

  void done(int result) override;

 signals:
  // A test of `id` has shown its outcome (or ended without one).
  void siteTested(const QString& id);
  // No test runs any more.
  void testsFinished();
  // The user switched `id` on or off (the service already leaves it out or
  // takes it in).
  void siteSwitched(const QString& id, bool enabled);
  // The service's roots changed (an address edited).
  void rootsChanged();
  // The service's catalog was loaded again (a definition imported).
  void sitesChanged();

 private:
  struct Test {
    std::shared_ptr<search::SearchRun> run;
    std::uint64_t serial = 0;
  };

  void Rebuild();
  void FillRow(QTreeWidgetItem* item);
  void RefreshRows();
  QString SelectedId() const;
  void Select(const QString& id);
  void StartTest(const QString& id);
  void ShowTested(const QString& id, std::uint64_t serial, const search::SearchOutcome& outcome);
  void EndTest(const QString& id, std::uint64_t serial);
  void SwitchChanged(QTreeWidgetItem* item, int column);
  void SetSiteEnabled(const QString& id, bool enabled);
  void EditAddresses();
  void ImportDefinition();
  void OpenDefinitionsFolder();
  void Recover();
  void ShowRowMenu(const QPoint& at);
  void Say(const QString& message);
  void UpdateButtons();

  search::SearchService& service_;
  search::SiteSwitches& switches_;
  const SiteManagerPaths paths_;
  const SiteManagerHooks hooks_;

  QTreeWidget* list_;
  QLabel* message_;
  QPushButton* test_;
  QPushButton* test_all_;
  QPushButton* edit_;
  QPushButton* recover_;
  QPushButton* import_;
  QPushButton* open_folder_;
  QTimer* refresh_;

  bool filling_ = false;  // rows are being written: a check box change is not the user's
  std::uint64_t serial_ = 0;
  std::map<QString, Test> tests_;      // the tests running, by site id
  std::map<QString, QString> tested_;  // what each finished test got, by site id
};

}  // namespace vellox::app
