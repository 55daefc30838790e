#pragma once
// The main window: the layout of main_window.ui (it opens at its designed
// size and grows from there), the six paging commands of the two working
// tabs, the search runs they start, Stop, the status line of each tab, and
// what a double-click, Enter, the row menu or Ctrl+C does with a row. Every
// search and every resolution is a SearchRun (of the SearchService, or of the
// routines a test hands in); a newer command cancels the tab's older run, and
// outcomes reach the GUI thread through the WindowLink. GUI thread only.

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/page_cache.h"
#include "app/window_link.h"
#include "app/workers.h"
#include "search/search_request.h"
#include "search/search_run.h"
#include "search/task_pool.h"

class QLabel;
class QPushButton;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTreeWidgetItem;

namespace Ui {
class MainWindowForm;
}

namespace vellox::app {

class FilterBar;
class KeywordHistory;
class LinkHandlers;
class RowResolver;
class TabView;
struct RememberedParts;
struct RowData;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // The working tabs, numbered as the tab control's pages.
  enum Tab : int { kCloudTab = 0, kFilmTab = 1 };

  explicit MainWindow(TabRoutines routines = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Later commands and double-clicks run these.
  void SetTabRoutines(TabRoutines routines);
  // The service searches and resolutions go to (null when the window runs
  // routines alone): the site manager works on the same one.
  search::SearchService* service() const { return routines_.service; }

  // What 站点管理 does: from the ▾ menu beside the film tab's search button
  // and the button on the 关于软件 tab. None: both are left out or disabled.
  void SetSiteManagerOpener(std::function<void()> open);

  // The tab's zero-based page counter.
  int CurrentPage(Tab tab) const { return current_page_[tab]; }
  // Whether the tab's newest search still runs.
  bool Searching(Tab tab) const;
  // Whether a row of the tab is being resolved.
  bool Resolving(Tab tab) const;
  // The text shown over the tab's empty list ("" when none).
  QString ListPlaceholder(Tab tab) const;
  // The tab's status line: what its latest command's outcome was, and the
  // selected row's page address.
  QString StatusText(Tab tab) const;

  // Runs calls on this window's thread while the window lives; any thread.
  PostToWindow Poster() const;

  // Shows `notice` in both status lines until a command says what it got.
  void ShowNotice(const QString& notice);

  // Raises and activates the window and puts the focus in the shown tab's
  // keyword box with its text selected (the global hotkey's action).
  void BringForward();

  // Stops the tab's search, or else the resolution of one of its rows: the
  // run's connections close, the rows listed stay, the status line says
  // "已停止". What the 停止 button and Escape do.
  void Stop(Tab tab);
  // Where the row menu's "用下载工具打开" looks for the desktop's download
  // programs; none: the action stays disabled.
  void SetLinkHandlers(LinkHandlers* handlers) { link_handlers_ = handlers; }
  // Restores what `file` remembers (window_settings.h) and saves there when
  // the window closes, and the keyword histories after each search; none:
  // nothing is remembered.
  void RememberIn(std::optional<QString> file);
  // Writes what the window remembers now.
  void SaveSettings();

 signals:
  // The tab's newest search has ended, answered or stopped, and all its rows
  // are in the list.
  void searchFinished(int tab);
  // A search of the tab has let go, superseded or not: a routine's task has
  // returned, or a run of the service has ended or been cancelled.
  void workerEnded(int tab);
  // A resolution of one of the tab's rows has ended, superseded or carried out.
  void activationEnded(int tab);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TabControls;
  // A control that follows the window's size: its designed geometry.
  struct Growing {
    QWidget* widget;
    QRect designed;
    bool moves_down;  // below the tab control: keeps its height, follows the bottom
  };

  // Which sites the film tab's paging commands ask: the one its radio
  // buttons select, one further site (from the ▾ menu), or several at once.
  enum class FilmSites { kSelected, kFurther, kAll };
  // One site of a search of several, and what it said so far.
  struct AskedSite {
    std::string id;
    std::string caption;
    std::optional<search::SearchOutcome> outcome;
  };

  // The search command: the film tab asks the site its radio buttons select.
  void Search(Tab tab);
  // What every search command does on `tab`, with the sites already chosen.
  void NewSearch(Tab tab);
  // Whether the tab's latest command asks several sites at once.
  bool Several(Tab tab) const;
  // The film tab's search of every enabled resource site at once; the paging
  // commands then page the same sites until the next plain search.
  void SearchAllSites();
  // The film tab's search of a site beyond the six radio buttons.
  void SearchFurtherSite(const std::string& id);
  void NextPage(Tab tab);
  void PreviousPage(Tab tab);
  void SetPageLabel(Tab tab);
  // The ▾ menu: all sites, the selected one, and one action per further site.
  void FillSearchMenu(QMenu* menu);
  std::function<void()> open_site_manager_;
  QPushButton* site_manager_button_ = nullptr;
  // The request of a command on `tab`, with the keyword trimmed and written
  // back into its box.
  search::SearchRequest Request(Tab tab);
  // The site or mode the tab's radio buttons select now.
  search::Source SelectedSource(Tab tab) const;
  // Starts the tab's run `run`: one request, or one per site when the film
  // tab searches several. Cancels the tab's older run.
  void StartRun(Tab tab, std::uint64_t run);
  // GUI thread: a site of `run` has its outcome.
  void Deliver(Tab tab, std::uint64_t run, const search::SearchOutcome& outcome);
  // GUI thread: every site of `run` has answered (or the run was cancelled).
  void RunEnded(Tab tab, std::uint64_t run, bool cancelled, bool through_service);
  // The tab's run has ended: the list, the button and the signal say so.
  void FinishRun(Tab tab, const QString& empty_text);
  // The tab's run was stopped: the status line says so, the rows stay.
  void ShowStopped(Tab tab);
  // The film tab's status line and its tooltip while and after several
  // sites answer.
  void ShowSeveralSites(bool finished, bool stopped = false);
  // What the status line adds about `outcome` of the site captioned
  // `caption`: the mirror that answered when it was not the first, rows left
  // out. `with_failure` adds why no page came.
  std::vector<std::string> OutcomeNotes(const std::string& caption,
                                        const search::SearchOutcome& outcome,
                                        bool with_failure) const;
  // The first mirror the roots give the site `id` ("" when unknown).
  std::string FirstMirror(const std::string& id) const;
  // Whether no site of the tab's kind has ever answered: the roots are not set.
  bool NoSiteEverAnswered(Tab tab) const;
  // The caption of the site `id` (the id itself when the window knows no such site).
  std::string SiteCaption(const std::string& id) const;
  // Where routines run: the pool handed in, or the window's own.
  search::TaskPool& Pool();

  // What a double-click or Enter does with `row`: resolved off this thread
  // by the rule of the site that listed it, then carried out here. A newer
  // action on a row supersedes it.
  void Activate(Tab tab, const RowData& row);
  // GUI thread: the resolution of activation `id` is here (none: it failed
  // or was stopped).
  void FinishActivation(Tab tab, std::uint64_t id,
                        const std::optional<search::Resolution>& resolution);
  // Starts a new action on a row, superseding a resolution still running.
  std::uint64_t NewActivation(Tab tab, bool resolving);
  // The row menu's and Ctrl+C's actions, done at once.
  void CarryOutNow(Tab tab, const search::Resolution& resolution);
  void ShowRowMenu(Tab tab, const RowData& row, const QPoint& global_position);
  void ShowStatus(Tab tab);

  // Result tools (filter_bar, row_resolver, page_cache, window_settings),
  // hooked in here.
  void SetUpResultTools();
  void FilterChanged(Tab tab);
  // Ctrl+C: the selected rows' titles, one a line.
  void CopyTitles(Tab tab);
  // The row menu's 复制下载链接 over several rows: every row resolved, the
  // links copied one a line, one message at the end.
  void CopyLinks(Tab tab, std::vector<RowData> rows);
  void OpenWithTool(Tab tab, const RowData& row);
  bool HasDownloadTool() const;
  // F5: the tab's page asked again.
  void Refresh(Tab tab);
  // The page the tab's command now lists, as the page cache keys it.
  PageKey KeyOf(Tab tab) const;
  // Lists the tab's page from the page cache when it is there.
  bool ShowCachedPage(Tab tab, std::uint64_t run);
  void KeepPage(Tab tab, std::vector<search::SearchOutcome> outcomes);
  RememberedParts Parts() const;
  void RestoreHeadersNow();
  // Each paging command's first step: the page it lists, not from the cache.
  void BeginPage(Tab tab);
  // After rows came: the filter bar offers the sites the list holds.
  void OfferListedSites(Tab tab);

  void ShowStatusOfPage(int page);
  void PlaceInTabControlCoordinates();
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool ListEvent(Tab tab, QObject* watched, QEvent* event);

  std::unique_ptr<Ui::MainWindowForm> ui_;
  TabRoutines routines_;
  // Runs the routines when no pool was handed in; made on first use.
  std::unique_ptr<search::TaskPool> own_pool_;
  std::array<std::unique_ptr<TabControls>, 2> tabs_;
  std::array<int, 2> current_page_{};
  std::shared_ptr<WindowLink> link_;
  std::array<QLabel*, 2> status_{};
  // What each tab's latest command got, without the selected row's address.
  std::array<QString, 2> outcome_text_;
  // Each tab's newest search run (cancelled when a newer command comes).
  std::array<std::shared_ptr<search::SearchRun>, 2> runs_;
  // What each tab's run of one site got, for the status at its end, and the
  // caption and source of the site it asks.
  std::array<std::optional<search::SearchOutcome>, 2> last_outcome_;
  std::array<std::string, 2> run_caption_;
  std::array<search::Source, 2> run_source_{};
  // The film tab's sites: how its paging commands ask, and for a further
  // site or several, which ones.
  FilmSites film_sites_ = FilmSites::kSelected;
  std::vector<std::string> film_site_ids_;
  // A search of several sites: the sites asked, and those left out
  // (caption, "已停用" or "暂停中").
  std::vector<AskedSite> asked_;
  std::vector<std::pair<std::string, std::string>> left_out_;
  QTabWidget* tab_control_ = nullptr;
  // The newest action on a row, its run, and the tab whose row is being resolved.
  std::uint64_t activation_ = 0;
  std::shared_ptr<search::SearchRun> activation_run_;
  std::optional<Tab> resolving_tab_;
  // Page controls where the form puts them, in the tab control's coordinates.
  std::vector<std::pair<QWidget*, QPoint>> designed_positions_;
  QSize designed_size_;
  std::vector<Growing> growing_;

  std::array<FilterBar*, 2> filters_{};
  std::array<KeywordHistory*, 2> histories_{};
  QAction* merge_ = nullptr;
  // Resolves several rows at once: through the service, or on the window's pool.
  std::unique_ptr<RowResolver> resolver_;
  LinkHandlers* link_handlers_ = nullptr;
  // The link of the row being resolved by the newest action, drawn muted once done.
  std::string activating_link_;
  PageCache page_cache_;
  // The page each tab's newest command lists, and whether it came from the cache.
  std::array<PageKey, 2> listed_page_;
  std::array<bool, 2> from_cache_{};
  std::optional<QString> settings_file_;
  bool headers_pending_ = false;
};

}  // namespace vellox::app
