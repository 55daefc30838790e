#pragma once
// The main window: the fixed layout of main_window.ui, the six paging commands
// of the two working tabs, the workers they start, the status line of each
// tab and the double-click handlers. GUI thread only.

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/workers.h"
#include "search/search_request.h"

class QLabel;

namespace Ui {
class MainWindowForm;
}

namespace vellox::app {

class TabView;
class WindowLink;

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
  // The text shown over the tab's empty list ("" when none).
  QString ListPlaceholder(Tab tab) const;
  // The tab's status line: what its latest command's outcome was.
  QString StatusText(Tab tab) const;

 signals:
  // The tab's newest worker has ended and all its rows are in the list.
  void searchFinished(int tab);
  // A worker of the tab has ended, superseded or not.
  void workerEnded(int tab);

 private:
  struct TabControls;

  void Search(Tab tab);
  void NextPage(Tab tab);
  void PreviousPage(Tab tab);
  void SetPageLabel(Tab tab);
  // The request of a command on `tab`, with the keyword trimmed and written
  // back into its box.
  search::SearchRequest Request(Tab tab);
  // The site or mode the tab's radio buttons select now.
  search::Source SelectedSource(Tab tab) const;
  void StartWorker(Tab tab, std::uint64_t run);
  // GUI thread: the worker of `run` has its outcome.
  void Deliver(Tab tab, std::uint64_t run, const search::SearchOutcome& outcome);
  void Activate(Tab tab);
  void ShowStatusOfPage(int page);
  void PlaceInTabControlCoordinates();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<Ui::MainWindowForm> ui_;
  TabRoutines routines_;
  std::array<std::unique_ptr<TabControls>, 2> tabs_;
  std::array<int, 2> current_page_{};
  std::shared_ptr<WindowLink> link_;
  std::array<QLabel*, 2> status_{};
  // The newest worker; nothing waits for it.
  std::thread::id worker_thread_;
  // Page controls where the form puts them, in the tab control's coordinates.
  std::vector<std::pair<QWidget*, QPoint>> designed_positions_;
};

}  // namespace vellox::app
