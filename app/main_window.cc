#include "app/main_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <system_error>

#include "app/tab_view.h"
#include "app/window_link.h"
#include "search/outcome_text.h"
#include "text/utf8_text.h"
#include "ui_main_window.h"  // generated from main_window.ui

namespace vellox::app {

struct MainWindow::TabControls {
  QPushButton* search;
  QPushButton* next_page;
  QPushButton* previous_page;
  QLabel* page_label;
  QLineEdit* keyword;
  QTreeWidget* list;
  std::unique_ptr<TabView> view;
};

namespace {

template <typename T>
T* Control(QWidget* window, const char* name) {
  T* control = window->findChild<T*>(QString::fromUtf8(name));
  Q_ASSERT_X(control != nullptr, "MainWindow", name);
  return control;
}

// The narrowest 名称 column a shrinking window leaves.
constexpr int kMinTitleWidth = 100;

// Result list columns: number, title, size, then the link, kept at zero width
// so it is never seen. The film list has one more zero-width column.
void SetUpResultList(QTreeWidget* list) {
  constexpr int kShownWidths[] = {50, 450, 130};
  for (int column = 0; column < list->columnCount(); ++column) {
    if (column <= kSizeColumn) {
      list->setColumnWidth(column, kShownWidths[column]);
    } else {
      list->setColumnWidth(column, 0);
      list->setColumnHidden(column, true);
    }
  }
  list->header()->setSectionsMovable(false);
}

QFont WindowFont() {
  QFont font;
  font.setFamilies({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                    "Microsoft YaHei", "SimSun"});
  font.setPixelSize(12);
  return font;
}

// A row's own page, as the row menu opens or copies it and the status line
// shows it: a web address, with no control byte a terminal or a log could take.
bool IsPageAddress(const std::string& link) {
  return search::IsWebAddress(link) && !text::HoldsControlByte(link);
}

search::Resolution Copy(const std::string& text) {
  return {search::Resolution::Action::kCopy, text, {}, {}};
}

// The keyword box of each page of the tab control that has one.
constexpr const char* kKeywordBoxes[] = {"编辑框_网盘关键字", "编辑框_影视关键字",
                                         "编辑框_影视关键字1"};

}  // namespace

MainWindow::MainWindow(TabRoutines routines, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MainWindowForm>()), routines_(std::move(routines)) {
  ui_->setupUi(this);
  setFont(WindowFont());
  // The window opens at the form's size and never gets smaller: every control
  // keeps its place, and the lists take what the window gains.
  designed_size_ = size();
  setMinimumSize(designed_size_);
  move(50, 50);

  const std::array<std::vector<const char*>, 2> radio_names = {
      std::vector<const char*>{"单选框_专业搜", "单选框_综合搜"},
      std::vector<const char*>{"单选框_资源站1", "单选框_资源站2", "单选框_资源站3",
                               "单选框_资源站4", "单选框_资源站5", "单选框_资源站6"}};
  struct Names {
    const char* search;
    const char* next_page;
    const char* previous_page;
    const char* page_label;
    const char* keyword;
    const char* list;
  };
  const Names names[2] = {{"按钮_网盘搜一搜", "按钮_网盘下一页", "按钮_网盘上一页", "标签_网盘页面",
                           "编辑框_网盘关键字", "超级列表框1"},
                          {"按钮_影视搜一搜", "按钮_影视下一页", "按钮_影视上一页", "标签_影视页面",
                           "编辑框_影视关键字", "超级列表框2"}};
  for (int tab = 0; tab < 2; ++tab) {
    auto controls = std::make_unique<TabControls>();
    controls->search = Control<QPushButton>(this, names[tab].search);
    controls->next_page = Control<QPushButton>(this, names[tab].next_page);
    controls->previous_page = Control<QPushButton>(this, names[tab].previous_page);
    controls->page_label = Control<QLabel>(this, names[tab].page_label);
    controls->keyword = Control<QLineEdit>(this, names[tab].keyword);
    controls->list = Control<QTreeWidget>(this, names[tab].list);
    std::vector<QRadioButton*> radios;
    for (const char* name : radio_names[tab]) radios.push_back(Control<QRadioButton>(this, name));
    controls->view =
        std::make_unique<TabView>(controls->keyword, std::move(radios), controls->list);
    SetUpResultList(controls->list);

    const Tab which = static_cast<Tab>(tab);
    connect(controls->search, &QPushButton::clicked, this, [this, which] {
      if (which == kFilmTab) all_sites_ = false;
      Search(which);
    });
    connect(controls->keyword, &QLineEdit::returnPressed, this, [this, which] {
      if (which == kFilmTab) all_sites_ = false;
      Search(which);
    });
    connect(controls->next_page, &QPushButton::clicked, this, [this, which] { NextPage(which); });
    connect(controls->previous_page, &QPushButton::clicked, this,
            [this, which] { PreviousPage(which); });
    connect(controls->list, &QTreeWidget::itemDoubleClicked, this,
            [this, which](QTreeWidgetItem* item) {
              if (const auto row = tabs_[which]->view->Row(item)) Activate(which, *row);
            });
    connect(controls->list, &QTreeWidget::itemSelectionChanged, this,
            [this, which] { ShowStatus(which); });
    tabs_[tab] = std::move(controls);
  }
  // All six sites at once: from the arrow beside the film tab's search
  // button, and Ctrl+Enter in its keyword box.
  // (The key is taken in eventFilter: a line edit would read it as Enter.)
  auto* all_sites = new QAction(QString::fromUtf8("搜索全部站点\tCtrl+Enter"), this);
  connect(all_sites, &QAction::triggered, this, [this] { SearchAllSites(); });
  tabs_[kFilmTab]->keyword->installEventFilter(this);
  auto* one_site = new QAction(QString::fromUtf8("搜索所选站点"), this);
  connect(one_site, &QAction::triggered, tabs_[kFilmTab]->search, &QPushButton::click);
  auto* search_menu = new QMenu(this);
  search_menu->addAction(all_sites);
  search_menu->addAction(one_site);
  Control<QToolButton>(this, "按钮_影视全部站点")->setMenu(search_menu);

  for (const auto& controls : tabs_) {
    controls->list->installEventFilter(this);
    controls->list->viewport()->installEventFilter(this);
  }
  link_ = std::make_shared<WindowLink>(this);
  status_ = {Control<QLabel>(this, "标签_网盘状态"), Control<QLabel>(this, "标签_影视状态")};
  // Typing starts in the cloud-disk keyword box from the first paint on.
  tabs_[kCloudTab]->keyword->setFocus(Qt::OtherFocusReason);

  // The form gives page controls in the tab control's coordinates, tab strip
  // included; Qt places them in the page below the strip. Keep them where the
  // form says, whatever height the style gives the strip.
  tab_control_ = Control<QTabWidget>(this, "高级选择夹1");
  for (int page = 0; page < tab_control_->count(); ++page) {
    for (QObject* child : tab_control_->widget(page)->children()) {
      if (auto* widget = qobject_cast<QWidget*>(child)) {
        designed_positions_.emplace_back(widget, widget->pos());
      }
    }
  }
  growing_ = {{tab_control_, tab_control_->geometry(), false},
              {tabs_[kCloudTab]->list, tabs_[kCloudTab]->list->geometry(), false},
              {tabs_[kFilmTab]->list, tabs_[kFilmTab]->list->geometry(), false}};
  auto* about = Control<QPlainTextEdit>(this, "编辑框2");
  growing_.push_back({about, about->geometry(), false});
  for (QLabel* status : status_) growing_.push_back({status, status->geometry(), true});

  connect(tab_control_, &QTabWidget::currentChanged, this,
          [this](int page) { ShowStatusOfPage(page); });
  ShowStatusOfPage(tab_control_->currentIndex());
  auto* pages = tab_control_->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
  pages->installEventFilter(this);
  PlaceInTabControlCoordinates();
}

MainWindow::~MainWindow() {
  // Workers and resolutions still fetching now find the window gone: what
  // they bring goes nowhere.
  link_->Detach();
}

void MainWindow::SetTabRoutines(TabRoutines routines) { routines_ = std::move(routines); }

bool MainWindow::Searching(Tab tab) const { return tabs_[tab]->view->Searching(); }

bool MainWindow::Resolving(Tab tab) const { return tabs_[tab]->view->Resolving(); }

QString MainWindow::ListPlaceholder(Tab tab) const { return tabs_[tab]->view->PlaceholderText(); }

QString MainWindow::StatusText(Tab tab) const { return status_[tab]->text(); }

PostToWindow MainWindow::Poster() const {
  return [link = link_](std::function<void()> call) { link->Post(std::move(call)); };
}

void MainWindow::BringForward() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  const int page = tab_control_->currentIndex();
  if (page < 0 || page >= static_cast<int>(std::size(kKeywordBoxes))) return;
  if (auto* keyword = findChild<QLineEdit*>(QString::fromUtf8(kKeywordBoxes[page]))) {
    keyword->setFocus(Qt::ShortcutFocusReason);
    keyword->selectAll();
  }
}

void MainWindow::ShowNotice(const QString& notice) {
  for (int tab = 0; tab < kTabCount; ++tab) {
    outcome_text_[tab] = notice;
    ShowStatus(static_cast<Tab>(tab));
  }
}

// Only the working tabs have a status line; each shows under its own tab.
void MainWindow::ShowStatusOfPage(int page) {
  for (int tab = 0; tab < kTabCount; ++tab) status_[tab]->setVisible(tab == page);
}

// The outcome first, so that it stays readable; then the selected row's page.
void MainWindow::ShowStatus(Tab tab) {
  QString line = outcome_text_[tab];
  const std::optional<RowData> row = tabs_[tab]->view->Row();
  if (row && IsPageAddress(row->link)) {
    line += QStringLiteral("  ·  ") + ToQString(row->link);
  }
  status_[tab]->setText(line);
}

search::SearchRequest MainWindow::Request(Tab tab) {
  TabView& view = *tabs_[tab]->view;
  search::SearchRequest request;
  request.keyword = text::Trim(view.KeywordText());
  view.SetKeywordText(request.keyword);
  request.source = SelectedSource(tab);
  request.page_counter = current_page_[tab];
  return request;
}

search::Source MainWindow::SelectedSource(Tab tab) const {
  const int radio = tabs_[tab]->view->SelectedRadio();
  if (tab == kFilmTab) return search::ResourceSiteSource(radio == 0 ? 1 : radio);
  return radio == 2 ? search::Source::kComprehensive : search::Source::kProfessional;
}

// A search hides the previous-page button as well, so that the counter never
// goes below 0.
void MainWindow::Search(Tab tab) {
  TabControls& controls = *tabs_[tab];
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  controls.next_page->show();
  controls.previous_page->hide();
  current_page_[tab] = 0;
  controls.page_label->setText(QStringLiteral("1"));
  StartWorkers(tab, run);
}

void MainWindow::SearchAllSites() {
  all_sites_ = true;
  Search(kFilmTab);
}

void MainWindow::NextPage(Tab tab) {
  TabControls& controls = *tabs_[tab];
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  ++current_page_[tab];
  controls.previous_page->show();
  SetPageLabel(tab);
  if (current_page_[tab] == 0) controls.previous_page->hide();
  StartWorkers(tab, run);
}

void MainWindow::PreviousPage(Tab tab) {
  TabControls& controls = *tabs_[tab];
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  --current_page_[tab];
  SetPageLabel(tab);
  if (current_page_[tab] == 0) controls.previous_page->hide();
  StartWorkers(tab, run);
}

void MainWindow::SetPageLabel(Tab tab) {
  tabs_[tab]->page_label->setText(QString::number(current_page_[tab] + 1));
}

void MainWindow::StartWorkers(Tab tab, std::uint64_t run) {
  search::SearchRequest request = Request(tab);
  status_[tab]->setToolTip(QString());
  if (tab == kFilmTab && all_sites_) {
    site_outcomes_ = {};
    ShowSeveralSites();
    for (int site = 1; site <= 6; ++site) {
      request.source = search::ResourceSiteSource(site);
      request.preferred_root = answered_roots_[request.source];
      StartWorker(tab, run, request);
    }
    return;
  }
  request.preferred_root = answered_roots_[request.source];
  outcome_text_[tab] =
      ToQString(search::SourceCaption(request.source)) + QString::fromUtf8("：搜索中…");
  ShowStatus(tab);
  StartWorker(tab, run, request);
}

void MainWindow::StartWorker(Tab tab, std::uint64_t run, const search::SearchRequest& request) {
  SearchRoutine routine = tab == kFilmTab ? routines_.film_search : routines_.cloud_search;
  try {
    std::thread worker([routine = std::move(routine), request, link = link_, tab, run,
                        this]() mutable {
      search::SearchOutcome outcome;
      outcome.source = request.source;
      if (routine) {
        try {
          outcome = routine(request);
        } catch (...) {
          // A failing provider lists nothing.
          outcome = search::SearchOutcome();
          outcome.source = request.source;
        }
      }
      routine = nullptr;
      // `this` is used on the GUI thread only, and only while the link says the
      // window lives.
      link->Post([this, tab, run, outcome = std::move(outcome)] { Deliver(tab, run, outcome); });
    });
    worker_thread_ = worker.get_id();
    worker.detach();
  } catch (const std::system_error&) {
    // No thread: the list stays empty.
    search::SearchOutcome outcome;
    outcome.source = request.source;
    Deliver(tab, run, outcome);
  }
}

void MainWindow::Deliver(Tab tab, std::uint64_t run, const search::SearchOutcome& outcome) {
  if (run == link_->CurrentRun(tab)) {
    if (outcome.request.answered()) answered_roots_[outcome.source] = outcome.root;
    TabView& view = *tabs_[tab]->view;
    const int site = search::SiteNumber(outcome.source);
    if (tab == kFilmTab && all_sites_ && site > 0) {
      // Each site's rows as soon as they come; the run ends with the last site.
      view.AppendRows(outcome.rows, outcome.source, /*name_source=*/true);
      site_outcomes_[site - 1] = outcome;
      ShowSeveralSites();
      const bool all_in = std::all_of(site_outcomes_.begin(), site_outcomes_.end(),
                                      [](const auto& each) { return each.has_value(); });
      if (all_in) {
        const bool any_answered =
            std::any_of(site_outcomes_.begin(), site_outcomes_.end(),
                        [](const auto& each) { return each->request.answered(); });
        view.EndRun(QString::fromUtf8(any_answered ? "没有找到结果" : "没有站点回应"));
        emit searchFinished(tab);
      }
    } else {
      view.AppendRows(outcome.rows, outcome.source);
      view.EndRun(ToQString(search::EmptyListText(outcome)));
      outcome_text_[tab] = ToQString(search::StatusLine(outcome));
      ShowStatus(tab);
      emit searchFinished(tab);
    }
  }
  emit workerEnded(tab);
}

void MainWindow::ShowSeveralSites() {
  int answered = 0, delivered = 0;
  size_t rows = 0;
  QStringList lines;
  for (int site = 1; site <= 6; ++site) {
    const std::optional<search::SearchOutcome>& outcome = site_outcomes_[site - 1];
    if (!outcome) {
      lines << ToQString(search::SourceCaption(search::ResourceSiteSource(site))) +
                   QString::fromUtf8("：搜索中…");
      continue;
    }
    ++delivered;
    if (outcome->request.answered()) ++answered;
    rows += outcome->rows.size();
    lines << ToQString(search::StatusLine(*outcome));
  }
  outcome_text_[kFilmTab] = ToQString(search::SeveralSitesLine(answered, 6, rows, delivered == 6));
  // Each site's own status line, one a line.
  status_[kFilmTab]->setToolTip(lines.join(QLatin1Char('\n')));
  ShowStatus(kFilmTab);
}

std::uint64_t MainWindow::NewActivation(Tab tab, bool resolving) {
  if (resolving_tab_) tabs_[*resolving_tab_]->view->SetResolving(false);
  resolving_tab_.reset();
  if (resolving) {
    resolving_tab_ = tab;
    tabs_[tab]->view->SetResolving(true);
  }
  return ++activation_;
}

void MainWindow::Activate(Tab tab, const RowData& row) {
  if (!routines_.resolve || routines_.user == nullptr) return;
  const std::uint64_t id = NewActivation(tab, true);
  try {
    std::thread resolver([routine = routines_.resolve, row, link = link_, tab, id, this]() mutable {
      std::optional<search::Resolution> resolution;
      try {
        resolution = routine(row.source, row.link);
      } catch (...) {
        // A resolution that fails does nothing.
      }
      routine = nullptr;
      // As with workers: `this` only on the GUI thread, while the window lives.
      link->Post([this, tab, id, resolution = std::move(resolution)] {
        FinishActivation(tab, id, resolution);
      });
    });
    resolver.detach();
  } catch (const std::system_error&) {
    FinishActivation(tab, id, std::nullopt);
  }
}

void MainWindow::FinishActivation(Tab tab, std::uint64_t id,
                                  const std::optional<search::Resolution>& resolution) {
  // A newer action on a row has superseded this one: its result goes nowhere.
  if (id == activation_) {
    if (resolving_tab_) tabs_[*resolving_tab_]->view->SetResolving(false);
    resolving_tab_.reset();
    if (resolution && routines_.user != nullptr) search::CarryOut(*resolution, *routines_.user);
  }
  emit activationEnded(tab);
}

void MainWindow::CarryOutNow(Tab tab, const search::Resolution& resolution) {
  NewActivation(tab, false);
  if (routines_.user != nullptr) search::CarryOut(resolution, *routines_.user);
}

void MainWindow::ShowRowMenu(Tab tab, const RowData& row, const QPoint& global_position) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QString::fromUtf8(tab == kFilmTab ? "复制下载链接" : "打开分享页面"), this,
                  [this, tab, row] { Activate(tab, row); });
  menu->addAction(QString::fromUtf8("复制标题"), this,
                  [this, tab, row] { CarryOutNow(tab, Copy(row.title)); });
  // The row's own page: only a web address is opened or offered as one.
  const bool page = IsPageAddress(row.link);
  menu->addAction(QString::fromUtf8("在浏览器中打开"), this,
                  [this, tab, row] {
                    CarryOutNow(tab, {search::Resolution::Action::kOpen, row.link, {}, {}});
                  })
      ->setEnabled(page);
  menu->addAction(QString::fromUtf8("复制页面地址"), this,
                  [this, tab, row] { CarryOutNow(tab, Copy(row.link)); })
      ->setEnabled(page);
  menu->popup(global_position);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  if (growing_.empty()) return QWidget::resizeEvent(event);  // still being built
  const QSize extra = (size() - designed_size_).expandedTo(QSize(0, 0));
  std::array<int, kTabCount> list_widths;
  for (int tab = 0; tab < kTabCount; ++tab) list_widths[tab] = tabs_[tab]->list->width();
  for (const Growing& control : growing_) {
    if (control.moves_down) {
      control.widget->setGeometry(
          control.designed.translated(0, extra.height()).adjusted(0, 0, extra.width(), 0));
    } else {
      control.widget->resize(control.designed.size() + extra);
    }
  }
  // 名称 takes what its list gains or gives up.
  for (int tab = 0; tab < kTabCount; ++tab) {
    QTreeWidget* list = tabs_[tab]->list;
    const int gained = list->width() - list_widths[tab];
    if (gained != 0) {
      list->setColumnWidth(kTitleColumn,
                           std::max(kMinTitleWidth, list->columnWidth(kTitleColumn) + gained));
    }
  }
  QWidget::resizeEvent(event);
}

void MainWindow::PlaceInTabControlCoordinates() {
  for (const auto& [widget, designed] : designed_positions_) {
    QWidget* page = widget->parentWidget();
    const QPoint page_origin = page->pos() + page->parentWidget()->pos();
    widget->move(designed - page_origin);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabs_[kFilmTab]->keyword && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers().testFlag(Qt::ControlModifier)) {
      SearchAllSites();
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }
  for (int tab = 0; tab < kTabCount; ++tab) {
    const TabControls& controls = *tabs_[tab];
    if (watched == controls.list || watched == controls.list->viewport()) {
      if (ListEvent(static_cast<Tab>(tab), watched, event)) return true;
      return QWidget::eventFilter(watched, event);
    }
  }
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
    PlaceInTabControlCoordinates();
  }
  return QWidget::eventFilter(watched, event);
}

// The keyboard and the row menu on a result list: Enter does what a
// double-click does, Ctrl+C copies the title, the menu (right button or Menu
// key) offers the row's actions. True when the event was taken.
bool MainWindow::ListEvent(Tab tab, QObject* watched, QEvent* event) {
  const TabControls& controls = *tabs_[tab];
  if (event->type() == QEvent::KeyPress && watched == controls.list) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const std::optional<RowData> row = controls.view->Row();
    if (key->matches(QKeySequence::Copy)) {
      if (row) CarryOutNow(tab, Copy(row->title));
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (row) Activate(tab, *row);
      return true;
    }
    if (key->key() == Qt::Key_Menu && row) {
      const QRect rect = controls.list->visualItemRect(controls.list->selectedItems().first());
      ShowRowMenu(tab, *row, controls.list->viewport()->mapToGlobal(rect.bottomLeft()));
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::ContextMenu) {
    const auto* menu_event = static_cast<QContextMenuEvent*>(event);
    QWidget* viewport = controls.list->viewport();
    QTreeWidgetItem* item = nullptr;
    QPoint at = menu_event->globalPos();
    if (menu_event->reason() == QContextMenuEvent::Mouse) {
      item = controls.list->itemAt(viewport->mapFromGlobal(menu_event->globalPos()));
    } else if (!controls.list->selectedItems().isEmpty()) {
      item = controls.list->selectedItems().first();
      at = viewport->mapToGlobal(controls.list->visualItemRect(item).bottomLeft());
    }
    if (const std::optional<RowData> row = controls.view->Row(item); item && row) {
      ShowRowMenu(tab, *row, at);
    }
    return true;
  }
  return false;
}

}  // namespace vellox::app
