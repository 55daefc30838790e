#pragma once
// The main window: the layout of main_window.ui (it opens at its designed
// size and grows from there), the six paging commands of the two working
// tabs, the workers they start, the status line of each tab, and what a
// double-click, Enter, the row menu or Ctrl+C does with a row. Resolving a
// row runs on a thread of its own; its effects follow on the GUI thread.
// GUI thread only.

#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/window_link.h"
#include "app/workers.h"
#include "search/search_request.h"

class QLabel;
class QLineEdit;
class QTabWidget;
class QTreeWidgetItem;

namespace Ui {
class MainWindowForm;
}

namespace vellox::app {

class TabView;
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

  // The tab's zero-based page counter.
  int CurrentPage(Tab tab) const { return current_page_[tab]; }
  // Whether the tab's newest worker still runs.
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

 signals:
  // The tab's newest worker has ended and all its rows are in the list.
  void searchFinished(int tab);
  // A worker of the tab has ended, superseded or not.
  void workerEnded(int tab);
  // A resolution of one of the tab's rows has ended, superseded or carried out.
  void activationEnded(int tab);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TabControls;
  // A control that follows the window's size: its designed geometry.
  struct Growing {
    QWidget* widget;
    QRect designed;
    bool moves_down;  // below the tab control: keeps its height, follows the bottom
  };

  void Search(Tab tab);
  // The film tab's search of all six sites at once; the paging commands then
  // page all six until the next plain search.
  void SearchAllSites();
  void NextPage(Tab tab);
  void PreviousPage(Tab tab);
  void SetPageLabel(Tab tab);
  // The request of a command on `tab`, with the keyword trimmed and written
  // back into its box.
  search::SearchRequest Request(Tab tab);
  // The site or mode the tab's radio buttons select now.
  search::Source SelectedSource(Tab tab) const;
  // Starts the tab's workers for `run`: one, or one per site when the film tab
  // searches all sites.
  void StartWorkers(Tab tab, std::uint64_t run);
  void StartWorker(Tab tab, std::uint64_t run, const search::SearchRequest& request);
  // GUI thread: the worker of `run` has its outcome.
  void Deliver(Tab tab, std::uint64_t run, const search::SearchOutcome& outcome);
  // The film tab's status line and its tooltip while and after all sites answer.
  void ShowSeveralSites();

  // What a double-click or Enter does with `row`: resolved off this thread
  // by the rule of the site that listed it, then carried out here. A newer
  // action on a row supersedes it.
  void Activate(Tab tab, const RowData& row);
  // GUI thread: the resolution of activation `id` is here (none: it failed).
  void FinishActivation(Tab tab, std::uint64_t id,
                        const std::optional<search::Resolution>& resolution);
  // Starts a new action on a row, superseding a resolution still running.
  std::uint64_t NewActivation(Tab tab, bool resolving);
  // The row menu's and Ctrl+C's actions, done at once.
  void CarryOutNow(Tab tab, const search::Resolution& resolution);
  void ShowRowMenu(Tab tab, const RowData& row, const QPoint& global_position);
  void ShowStatus(Tab tab);

  void ShowStatusOfPage(int page);
  void PlaceInTabControlCoordinates();
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool ListEvent(Tab tab, QObject* watched, QEvent* event);

  std::unique_ptr<Ui::MainWindowForm> ui_;
  TabRoutines routines_;
  std::array<std::unique_ptr<TabControls>, 2> tabs_;
  std::array<int, 2> current_page_{};
  std::shared_ptr<WindowLink> link_;
  std::array<QLabel*, 2> status_{};
  // What each tab's latest command got, without the selected row's address.
  std::array<QString, 2> outcome_text_;
  // The film tab's latest command asks all six sites; what they said so far.
  bool all_sites_ = false;
  std::array<std::optional<search::SearchOutcome>, 6> site_outcomes_;
  // The mirror of each site's root that answered it last: asked first next time.
  std::map<search::Source, std::string> answered_roots_;
  QTabWidget* tab_control_ = nullptr;
  // The newest worker; nothing waits for it.
  std::thread::id worker_thread_;
  // The newest action on a row, and the tab whose row is being resolved.
  std::uint64_t activation_ = 0;
  std::optional<Tab> resolving_tab_;
  // Page controls where the form puts them, in the tab control's coordinates.
  std::vector<std::pair<QWidget*, QPoint>> designed_positions_;
  QSize designed_size_;
  std::vector<Growing> growing_;
};

}  // namespace vellox::app
