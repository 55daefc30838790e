#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <set>

#include "app/filter_bar.h"
#include "app/keyword_history.h"
#include "app/link_handlers.h"
#include "app/row_resolver.h"
#include "app/tab_view.h"
#include "app/window_link.h"
#include "app/window_settings.h"
#include "platform/curl_url.h"
#include "search/outcome_text.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/site_health.h"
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

// The search button's caption at rest, and while the tab's search runs.
constexpr char kSearchCaption[] = "搜一搜";
constexpr char kStopCaption[] = "停止";
constexpr char kStopped[] = "已停止";
constexpr char kSeveralHead[] = "全部站点：";
// What the status line says when no site of a search answered and none of
// the tab's sites ever has: the roots point nowhere yet.
constexpr char kNoSiteYet[] = "没有站点可用：请在站点管理中设置地址";
// Threads the window's own pool starts at most: it runs routines a test or
// the screenshot hands in, never the program's searches.
constexpr std::size_t kOwnPoolThreads = 8;

// `head`, then each note after a middle dot.
QString Joined(const std::string& head, const std::vector<std::string>& notes) {
  std::string line = head;
  for (const std::string& note : notes) line += " · " + note;
  return ToQString(line);
}

// Whether the resource site `id` has a radio button of its own.
bool HasRadio(const std::string& id) {
  const std::optional<search::Source> source = search::SourceOfSite(id);
  return source && search::IsResourceSite(*source);
}

// The id of the site whose outcome this is.
std::string SiteOf(const search::SearchOutcome& outcome) {
  return outcome.site.empty() ? std::string(search::SiteIdOf(outcome.source)) : outcome.site;
}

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
    // The filter bar takes its place in the list's header before anything
    // else sees the header.
    filters_[tab] = new FilterBar(
        controls->list, QString::fromUtf8(tab == kCloudTab ? "编辑框_网盘过滤" : "编辑框_影视过滤"),
        controls->list->parentWidget());
    controls->list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    controls->view =
        std::make_unique<TabView>(controls->keyword, std::move(radios), controls->list);
    SetUpResultList(controls->list);

    const Tab which = static_cast<Tab>(tab);
    // While the tab's search runs, its search button is its stop button.
    connect(controls->search, &QPushButton::clicked, this, [this, which] {
      if (Searching(which)) {
        Stop(which);
      } else {
        Search(which);
      }
    });
    connect(controls->keyword, &QLineEdit::returnPressed, this, [this, which] { Search(which); });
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
  // All sites at once, the selected one, and each site beyond the six radio
  // buttons: from the arrow beside the film tab's search button; all sites
  // also by Ctrl+Enter in its keyword box (taken in eventFilter: a line edit
  // would read it as Enter). The menu is filled again as it opens, so it
  // follows the service's sites.
  auto* search_menu = new QMenu(this);
  FillSearchMenu(search_menu);
  connect(search_menu, &QMenu::aboutToShow, this,
          [this, search_menu] { FillSearchMenu(search_menu); });
  Control<QToolButton>(this, "按钮_影视全部站点")->setMenu(search_menu);

  for (const auto& controls : tabs_) {
    controls->keyword->installEventFilter(this);
    controls->list->installEventFilter(this);
    controls->list->viewport()->installEventFilter(this);
  }
  link_ = std::make_shared<WindowLink>(this);
  status_ = {Control<QLabel>(this, "标签_网盘状态"), Control<QLabel>(this, "标签_影视状态")};
  // The site manager from the 关于软件 tab, in the free strip above its text.
  site_manager_button_ =
      new QPushButton(QString::fromUtf8("站点管理…"), Control<QWidget>(this, "页_关于软件"));
  site_manager_button_->setObjectName(QString::fromUtf8("按钮_站点管理"));
  site_manager_button_->setGeometry(26, 10, 110, 28);
  site_manager_button_->setEnabled(false);
  connect(site_manager_button_, &QPushButton::clicked, this, [this] {
    if (open_site_manager_) open_site_manager_();
  });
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
  // Escape reaches a working tab's page from any control on it that lets the
  // key through (buttons, radio buttons).
  for (int tab = 0; tab < kTabCount; ++tab) tab_control_->widget(tab)->installEventFilter(this);
  PlaceInTabControlCoordinates();
  SetUpResultTools();
}

MainWindow::~MainWindow() {
  // What runs still bring now finds the window gone and goes nowhere.
  // Cancelled, the runs close their connections at once; the window's own
  // pool, if it made one, then joins its threads.
  link_->Detach();
  resolver_.reset();
  for (const auto& run : runs_) {
    if (run) run->Cancel();
  }
  if (activation_run_) activation_run_->Cancel();
  own_pool_.reset();
}

void MainWindow::SetTabRoutines(TabRoutines routines) { routines_ = std::move(routines); }

search::TaskPool& MainWindow::Pool() {
  if (routines_.pool != nullptr) return *routines_.pool;
  if (!own_pool_) own_pool_ = std::make_unique<search::TaskPool>(kOwnPoolThreads);
  return *own_pool_;
}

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
  if (from_cache_[tab]) line += QString::fromUtf8("（缓存）");
  const TabView& view = *tabs_[tab]->view;
  if (!view.filter().MatchesEverything()) {
    const search::ShownCount count = view.Counts();
    line += QString::fromUtf8("  ·  显示 %1 / %2 条").arg(count.shown).arg(count.total);
  }
  const std::optional<RowData> row = tabs_[tab]->view->Row();
  if (row && IsPageAddress(row->link)) {
    line += QStringLiteral("  ·  ") + ToQString(row->link);
  }
  status_[tab]->setText(line);
}

void MainWindow::SetSiteManagerOpener(std::function<void()> open) {
  open_site_manager_ = std::move(open);
  site_manager_button_->setEnabled(static_cast<bool>(open_site_manager_));
}

void MainWindow::FillSearchMenu(QMenu* menu) {
  menu->clear();
  menu->addAction(QString::fromUtf8("搜索全部站点\tCtrl+Enter"), this,
                  [this] { SearchAllSites(); });
  menu->addAction(QString::fromUtf8("搜索所选站点"), this, [this] { Search(kFilmTab); });
  const auto sites =
      routines_.service != nullptr ? routines_.service->sites() : search::SiteCatalog::BuiltIn();
  for (const std::string& id : sites->IdsOf(search::SiteKind::kResource)) {
    if (HasRadio(id)) continue;
    QAction* action = menu->addAction(QString::fromUtf8("搜索 ") + ToQString(SiteCaption(id)), this,
                                      [this, id] { SearchFurtherSite(id); });
    // A site the user switched off stays listed, greyed.
    action->setEnabled(routines_.service == nullptr || routines_.service->Enabled(id));
  }
  if (merge_ != nullptr) {
    menu->addSeparator();
    menu->addAction(merge_);
  }
  if (open_site_manager_) {
    menu->addSeparator();
    menu->addAction(QString::fromUtf8("站点管理…"), this, [this] { open_site_manager_(); });
  }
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

void MainWindow::Search(Tab tab) {
  if (tab == kFilmTab) film_sites_ = FilmSites::kSelected;
  NewSearch(tab);
}

void MainWindow::SearchAllSites() {
  film_sites_ = FilmSites::kAll;
  film_site_ids_ = routines_.service != nullptr
                       ? routines_.service->AllSites(search::SiteKind::kResource)
                       : search::SiteCatalog::BuiltIn()->IdsOf(search::SiteKind::kResource);
  NewSearch(kFilmTab);
}

void MainWindow::SearchFurtherSite(const std::string& id) {
  film_sites_ = FilmSites::kFurther;
  film_site_ids_ = {id};
  NewSearch(kFilmTab);
}

// A search hides the previous-page button as well, so that the counter never
// goes below 0.
void MainWindow::NewSearch(Tab tab) {
  TabControls& controls = *tabs_[tab];
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  controls.next_page->show();
  controls.previous_page->hide();
  current_page_[tab] = 0;
  controls.page_label->setText(QStringLiteral("1"));
  histories_[tab]->Add(controls.keyword->text());
  BeginPage(tab);
  StartRun(tab, run);
}

void MainWindow::NextPage(Tab tab) {
  TabControls& controls = *tabs_[tab];
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  ++current_page_[tab];
  controls.previous_page->show();
  SetPageLabel(tab);
  if (current_page_[tab] == 0) controls.previous_page->hide();
  BeginPage(tab);
  StartRun(tab, run);
}

void MainWindow::PreviousPage(Tab tab) {
  TabControls& controls = *tabs_[tab];
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  --current_page_[tab];
  SetPageLabel(tab);
  if (current_page_[tab] == 0) controls.previous_page->hide();
  BeginPage(tab);
  if (ShowCachedPage(tab, run)) return;
  StartRun(tab, run);
}

void MainWindow::SetPageLabel(Tab tab) {
  tabs_[tab]->page_label->setText(QString::number(current_page_[tab] + 1));
}

void MainWindow::StartRun(Tab tab, std::uint64_t run) {
  // The older run stops here: its connections close, its outcomes go nowhere.
  if (runs_[tab]) runs_[tab]->Cancel();
  runs_[tab].reset();
  last_outcome_[tab].reset();
  search::SearchRequest request = Request(tab);
  status_[tab]->setToolTip(QString());
  tabs_[tab]->search->setText(QString::fromUtf8(kStopCaption));

  const bool several = Several(tab);
  std::vector<search::SearchRequest> requests;
  if (tab == kFilmTab && film_sites_ != FilmSites::kSelected) {
    // Paging asks what the search asked, less the sites switched off since.
    for (const std::string& id : film_site_ids_) {
      if (several && routines_.service != nullptr && !routines_.service->Enabled(id)) continue;
      request.site = id;
      request.source = search::SourceOfSite(id).value_or(search::Source::kSite1);
      requests.push_back(request);
    }
  } else {
    requests.push_back(request);
  }

  if (several) {
    asked_.clear();
    std::set<std::string> asked_ids;
    for (const search::SearchRequest& each : requests) {
      asked_.push_back({each.site, SiteCaption(each.site), std::nullopt});
      asked_ids.insert(each.site);
    }
    // The sites left out, named in the status line.
    left_out_.clear();
    if (routines_.service != nullptr) {
      const int64_t now = search::SiteHealthBook::Now();
      for (const std::string& id : routines_.service->sites()->IdsOf(search::SiteKind::kResource)) {
        if (asked_ids.count(id) != 0) continue;
        if (!routines_.service->Enabled(id)) {
          left_out_.emplace_back(SiteCaption(id), "已停用");
        } else if (routines_.service->health().BackedOff(id, now)) {
          left_out_.emplace_back(SiteCaption(id), "暂停中");
        }
      }
    }
    ShowSeveralSites(false);
  } else {
    run_caption_[tab] = SiteCaption(search::RequestedSite(requests.front()));
    run_source_[tab] = requests.front().source;
    outcome_text_[tab] = ToQString(run_caption_[tab]) + QString::fromUtf8("：搜索中…");
    ShowStatus(tab);
  }

  const SearchRoutine& routine = tab == kFilmTab ? routines_.film_search : routines_.cloud_search;
  const bool through_service = !routine && routines_.service != nullptr;
  // `this` is used on the GUI thread only, and only while the link says the
  // window lives.
  auto on_outcome = [link = link_, this, tab, run](search::SearchOutcome outcome) {
    link->Post([this, tab, run, outcome = std::move(outcome)] { Deliver(tab, run, outcome); });
  };
  auto on_done = [link = link_, this, tab, run, through_service](bool cancelled) {
    link->Post([this, tab, run, cancelled, through_service] {
      RunEnded(tab, run, cancelled, through_service);
    });
  };
  if (through_service) {
    runs_[tab] =
        routines_.service->Search(std::move(requests), std::move(on_outcome), std::move(on_done));
    return;
  }
  std::vector<search::SiteTask> tasks;
  for (search::SearchRequest& each : requests) {
    tasks.push_back(
        {[routine, request = std::move(each), link = link_, this, tab](const search::RunControl&) {
          search::SearchOutcome outcome;
          outcome.source = request.source;
          if (routine) {
            try {
              outcome = routine(request);
            } catch (...) {
              // A failing routine lists nothing.
              outcome = search::SearchOutcome();
              outcome.source = request.source;
            }
          }
          link->Post([this, tab] { emit workerEnded(tab); });
          return outcome;
        }});
  }
  runs_[tab] =
      search::SearchRun::Start(Pool(), std::move(tasks), std::move(on_outcome), std::move(on_done));
}

bool MainWindow::Several(Tab tab) const {
  return tab == kFilmTab && film_sites_ == FilmSites::kAll;
}

void MainWindow::Deliver(Tab tab, std::uint64_t run, const search::SearchOutcome& outcome) {
  if (run != link_->CurrentRun(tab)) return;
  TabView& view = *tabs_[tab]->view;
  const bool several = Several(tab);
  // Each site's rows as soon as they come.
  view.AppendRows(outcome.rows, outcome.source, several, outcome.site, outcome.caption);
  OfferListedSites(tab);
  if (!several) {
    last_outcome_[tab] = outcome;
    return;
  }
  const std::string id = SiteOf(outcome);
  for (AskedSite& site : asked_) {
    if (site.id == id && !site.outcome) {
      site.outcome = outcome;
      break;
    }
  }
  ShowSeveralSites(false);
}

void MainWindow::RunEnded(Tab tab, std::uint64_t run, bool cancelled, bool through_service) {
  if (run == link_->CurrentRun(tab)) {
    if (cancelled) {
      // Cancelled from outside the window (the service stopped every run).
      ShowStopped(tab);
    } else if (Several(tab)) {
      ShowSeveralSites(true);
      const bool any_answered = std::any_of(
          asked_.begin(), asked_.end(),
          [](const AskedSite& site) { return site.outcome && site.outcome->request.answered(); });
      if (!any_answered && !asked_.empty() && through_service && NoSiteEverAnswered(tab)) {
        outcome_text_[tab] = QString::fromUtf8(kNoSiteYet);
        ShowStatus(tab);
      }
      if (any_answered) {
        std::vector<search::SearchOutcome> outcomes;
        for (const AskedSite& site : asked_) {
          if (site.outcome) outcomes.push_back(*site.outcome);
        }
        KeepPage(tab, std::move(outcomes));
      }
      FinishRun(tab, QString::fromUtf8(any_answered ? "没有找到结果" : "没有站点回应"));
    } else {
      // A run whose one task never ran (the pool was ending) brought nothing.
      search::SearchOutcome outcome;
      outcome.source = run_source_[tab];
      outcome.caption = run_caption_[tab];
      if (last_outcome_[tab]) outcome = *last_outcome_[tab];
      QString line = Joined(search::StatusLine(outcome), OutcomeNotes({}, outcome, false));
      if (!outcome.request.answered() && through_service && NoSiteEverAnswered(tab)) {
        line = QString::fromUtf8(kNoSiteYet);
      }
      outcome_text_[tab] = line;
      if (last_outcome_[tab] && last_outcome_[tab]->request.answered()) {
        KeepPage(tab, {*last_outcome_[tab]});
      }
      ShowStatus(tab);
      FinishRun(tab, ToQString(search::EmptyListText(outcome)));
    }
  }
  if (through_service) emit workerEnded(tab);
}

void MainWindow::FinishRun(Tab tab, const QString& empty_text) {
  tabs_[tab]->view->EndRun(empty_text);
  tabs_[tab]->search->setText(QString::fromUtf8(kSearchCaption));
  emit searchFinished(tab);
}

void MainWindow::Stop(Tab tab) {
  if (Searching(tab)) {
    if (runs_[tab]) runs_[tab]->Cancel();
    runs_[tab].reset();
    link_->NewRun(tab);  // what the run still hands out goes nowhere
    ShowStopped(tab);
    return;
  }
  if (resolver_ && resolver_->Running()) {
    // Several rows being resolved: those not begun are not fetched, and
    // nothing is copied.
    resolver_->Cancel();
    tabs_[tab]->view->SetResolving(false);
    outcome_text_[tab] = QString::fromUtf8(kStopped);
    ShowStatus(tab);
    emit activationEnded(tab);
    return;
  }
  if (resolving_tab_ == tab && activation_run_) {
    // Its end comes through the run's done handler, as a resolution that
    // brought nothing.
    activation_run_->Cancel();
    activation_run_.reset();
    NewActivation(tab, false);
    outcome_text_[tab] = QString::fromUtf8(kStopped);
    ShowStatus(tab);
  }
}

// The rows listed stay; the status line says the search was stopped and what
// it had got.
void MainWindow::ShowStopped(Tab tab) {
  if (Several(tab)) {
    ShowSeveralSites(true, true);
  } else {
    outcome_text_[tab] = ToQString(run_caption_[tab] + "：" + kStopped);
    ShowStatus(tab);
  }
  FinishRun(tab, QString::fromUtf8(kStopped));
}

void MainWindow::ShowSeveralSites(bool finished, bool stopped) {
  int answered = 0;
  size_t rows = 0;
  QStringList lines;
  std::vector<std::string> notes;
  for (const AskedSite& site : asked_) {
    if (!site.outcome) {
      lines << ToQString(site.caption) + QString::fromUtf8("：搜索中…");
      continue;
    }
    if (site.outcome->request.answered()) ++answered;
    rows += site.outcome->rows.size();
    lines << ToQString(search::StatusLine(*site.outcome));
    for (std::string& note : OutcomeNotes(site.caption, *site.outcome, true)) {
      notes.push_back(std::move(note));
    }
  }
  for (const auto& [caption, why] : left_out_) notes.push_back(caption + " " + why);
  std::string summary =
      search::SeveralSitesLine(answered, static_cast<int>(asked_.size()), rows, finished);
  if (stopped && summary.rfind(kSeveralHead, 0) == 0) {
    summary.insert(std::strlen(kSeveralHead), std::string(kStopped) + "，");
  }
  outcome_text_[kFilmTab] = Joined(summary, notes);
  // Each site's own status line, one a line.
  status_[kFilmTab]->setToolTip(lines.join(QLatin1Char('\n')));
  ShowStatus(kFilmTab);
}

std::vector<std::string> MainWindow::OutcomeNotes(const std::string& caption,
                                                  const search::SearchOutcome& outcome,
                                                  bool with_failure) const {
  std::vector<std::string> notes;
  const std::string who = caption.empty() ? std::string() : caption + " ";
  const http::RequestOutcome& request = outcome.request;
  if (with_failure) {
    if (request.status == http::RequestOutcome::Status::kHttpError) {
      notes.push_back(who + search::HttpErrorText(request));
    } else if (!request.answered()) {
      notes.push_back(who + search::FailureText(request));
    }
  }
  if (request.answered() && !outcome.root.empty()) {
    const std::string first = FirstMirror(SiteOf(outcome));
    if (!first.empty() && first != outcome.root) {
      if (const auto address = platform::Url::Parse(outcome.root)) {
        notes.push_back(who + "经由 " + address->host());
      }
    }
  }
  if (outcome.truncated()) {
    const std::size_t max_rows = routines_.service != nullptr ? routines_.service->limits().max_rows
                                                              : search::SiteSearchLimits().max_rows;
    notes.push_back(who + "结果过多，只列出前 " + text::NumberText(static_cast<int64_t>(max_rows)) +
                    " 条");
  }
  return notes;
}

std::string MainWindow::FirstMirror(const std::string& id) const {
  if (routines_.service == nullptr) return std::string();
  const auto sites = routines_.service->sites();
  const search::SiteProgram* program = sites->Find(id);
  if (program == nullptr) return std::string();
  const search::SiteDefinition& definition = program->definition();
  const search::AddressValues addresses =
      search::AddressesFor(definition, *routines_.service->roots());
  const auto root = addresses.find(definition.root.name);
  if (root == addresses.end()) return std::string();
  const std::vector<std::string> mirrors = search::RootAddresses(root->second);
  return mirrors.empty() ? std::string() : mirrors.front();
}

bool MainWindow::NoSiteEverAnswered(Tab tab) const {
  if (routines_.service == nullptr) return false;
  const search::SiteKind kind =
      tab == kFilmTab ? search::SiteKind::kResource : search::SiteKind::kCloud;
  for (const std::string& id : routines_.service->sites()->IdsOf(kind)) {
    if (routines_.service->health().Get(id).ever_answered) return false;
  }
  return true;
}

std::string MainWindow::SiteCaption(const std::string& id) const {
  const auto sites =
      routines_.service != nullptr ? routines_.service->sites() : search::SiteCatalog::BuiltIn();
  const search::SiteProgram* program = sites->Find(id);
  return program != nullptr ? program->definition().caption : id;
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

// A newer action on a row supersedes a resolution still running: its result
// goes nowhere, and its one fetch ends by itself. Stop cancels it.
void MainWindow::Activate(Tab tab, const RowData& row) {
  if (routines_.user == nullptr) return;
  const bool routine = static_cast<bool>(routines_.resolve);
  if (!routine && routines_.service == nullptr) return;
  const std::uint64_t id = NewActivation(tab, true);
  activating_link_ = row.link;
  // As with searches: `this` only on the GUI thread, while the window lives.
  auto finish = [link = link_, this, tab, id](std::optional<search::Resolution> resolution) {
    link->Post([this, tab, id, resolution = std::move(resolution)] {
      FinishActivation(tab, id, resolution);
    });
  };
  // A stopped resolution ends as one that brought nothing.
  auto on_done = [finish](bool cancelled) {
    if (cancelled) finish(std::nullopt);
  };
  if (!routine) {
    const std::string site =
        row.site.empty() ? std::string(search::SiteIdOf(row.source)) : row.site;
    activation_run_ = routines_.service->Resolve(
        {{site, row.row}},
        [finish](std::size_t, search::Resolution resolution) { finish(std::move(resolution)); },
        std::move(on_done));
    return;
  }
  std::vector<search::SiteTask> tasks;
  tasks.push_back({[resolve = routines_.resolve, row, finish](const search::RunControl& control) {
    std::optional<search::Resolution> resolution;
    try {
      resolution = resolve(row.source, row.link);
    } catch (...) {
      // A resolution that fails does nothing.
    }
    control.Deliver([&] { finish(std::move(resolution)); });
    return search::SearchOutcome();
  }});
  activation_run_ = search::SearchRun::Start(Pool(), std::move(tasks), nullptr, std::move(on_done));
}

void MainWindow::FinishActivation(Tab tab, std::uint64_t id,
                                  const std::optional<search::Resolution>& resolution) {
  // A newer action on a row has superseded this one: its result goes nowhere.
  if (id == activation_) {
    if (resolving_tab_) tabs_[*resolving_tab_]->view->SetResolving(false);
    resolving_tab_.reset();
    if (resolution && resolution->action != search::Resolution::Action::kShow) {
      tabs_[tab]->view->MarkVisited(activating_link_);
    }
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
  const std::vector<RowData> selected = tabs_[tab]->view->SelectedRows();
  const bool several = tab == kFilmTab && selected.size() > 1 &&
                       std::any_of(selected.begin(), selected.end(),
                                   [&](const RowData& each) { return each.link == row.link; });
  if (several) {
    menu->addAction(QString::fromUtf8("复制下载链接"), this,
                    [this, tab, selected] { CopyLinks(tab, selected); });
  } else if (tab == kFilmTab && row.sites.size() > 1) {
    // A merged row: each site's own link.
    QMenu* links = menu->addMenu(QString::fromUtf8("复制下载链接"));
    for (const SiteLink& site : row.sites) {
      links->addAction(ToQString(site.caption), this,
                       [this, tab, one = RowOf(site)] { Activate(tab, one); });
    }
  } else {
    menu->addAction(QString::fromUtf8(tab == kFilmTab ? "复制下载链接" : "打开分享页面"), this,
                    [this, tab, row] { Activate(tab, row); });
  }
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
  if (tab == kFilmTab) {
    menu->addAction(QString::fromUtf8("用下载工具打开"), this,
                    [this, tab, row] { OpenWithTool(tab, row); })
        ->setEnabled(HasDownloadTool());
  }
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
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    for (int tab = 0; tab < kTabCount; ++tab) {
      const TabControls& controls = *tabs_[tab];
      const Tab which = static_cast<Tab>(tab);
      if ((watched == controls.keyword || watched == controls.list ||
           watched == tab_control_->widget(tab)) &&
          (Searching(which) || Resolving(which))) {
        Stop(which);
        return true;
      }
    }
  }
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
      CopyTitles(tab);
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
  if (event->type() == QEvent::MouseButtonDblClick && watched == controls.list->viewport()) {
    // Where no row is, a double-click says what it says for a row without a link.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (controls.list->itemAt(mouse->position().toPoint()) == nullptr) {
      if (routines_.user != nullptr) {
        search::CarryOut({search::Resolution::Action::kShow, "请选择目录", {}, {}},
                         *routines_.user);
      }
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

// ---- Result tools: filter, merge, several rows, download tools, settings,
// pages from memory.

void MainWindow::SetUpResultTools() {
  resolver_ = std::make_unique<RowResolver>(Poster());
  for (int tab = 0; tab < kTabCount; ++tab) {
    const Tab which = static_cast<Tab>(tab);
    connect(filters_[tab], &FilterBar::changed, this, [this, which] { FilterChanged(which); });
    histories_[tab] = new KeywordHistory(tabs_[tab]->keyword);
    connect(histories_[tab], &KeywordHistory::changed, this, [this] {
      if (settings_file_) SaveHistories(*settings_file_, Parts());
    });
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), tabs_[tab]->list->parentWidget());
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this, which] { Refresh(which); });
  }
  merge_ = new QAction(QString::fromUtf8("合并相同结果"), this);
  merge_->setCheckable(true);
  merge_->setChecked(true);
  connect(merge_, &QAction::toggled, this, [this](bool merging) {
    tabs_[kFilmTab]->view->SetMerging(merging);
    ShowStatus(kFilmTab);
  });
  // The search menu is filled again as it opens; from now on with the toggle.
  FillSearchMenu(Control<QToolButton>(this, "按钮_影视全部站点")->menu());
}

void MainWindow::FilterChanged(Tab tab) {
  tabs_[tab]->view->SetFilter(filters_[tab]->Filter());
  ShowStatus(tab);
}

void MainWindow::OfferListedSites(Tab tab) {
  filters_[tab]->SetSites(tabs_[tab]->view->ListedSites());
}

void MainWindow::CopyTitles(Tab tab) {
  const std::vector<RowData> rows = tabs_[tab]->view->SelectedRows();
  if (rows.empty()) return;
  std::string titles;
  for (const RowData& row : rows) {
    if (!titles.empty()) titles += '\n';
    titles += row.title;
  }
  CarryOutNow(tab, Copy(titles));
}

void MainWindow::CopyLinks(Tab tab, std::vector<RowData> rows) {
  if ((!routines_.resolve && routines_.service == nullptr) || routines_.user == nullptr ||
      rows.empty()) {
    return;
  }
  NewActivation(tab, false);
  tabs_[tab]->view->SetResolving(true);
  // Each row is a fetch: a selection of the whole list is resolved a batch at a time.
  const size_t left_out = rows.size() > kMaxBatchRows ? rows.size() - kMaxBatchRows : 0;
  rows.resize(rows.size() - left_out);
  resolver_->Start(rows, routines_, Pool(),
                   [this, tab, rows, left_out](const RowResolver::Resolutions& resolutions) {
                     tabs_[tab]->view->SetResolving(false);
                     std::string links;
                     std::string failed;
                     int copied = 0, failures = 0;
                     for (size_t i = 0; i < rows.size(); ++i) {
                       const std::optional<search::Resolution>& resolution = resolutions[i];
                       if (resolution && resolution->action == search::Resolution::Action::kCopy &&
                           !resolution->text.empty()) {
                         if (copied++ > 0) links += '\n';
                         links += resolution->text;
                         tabs_[tab]->view->MarkVisited(rows[i].link);
                       } else {
                         ++failures;
                         failed += '\n' + rows[i].title;
                       }
                     }
                     if (routines_.user != nullptr) {
                       if (copied > 0) routines_.user->SetClipboardText(links);
                       std::string message = "已复制 " + std::to_string(copied) + " 个链接";
                       if (failures > 0) message += "，" + std::to_string(failures) + " 个失败";
                       if (left_out > 0) {
                         message += "，另有 " + std::to_string(left_out) + " 行未处理（一次最多 " +
                                    std::to_string(kMaxBatchRows) + " 行）";
                       }
                       message += failed;
                       routines_.user->ShowMessage(message);
                     }
                     emit activationEnded(tab);
                   });
}

bool MainWindow::HasDownloadTool() const {
  if (link_handlers_ == nullptr) return false;
  return std::any_of(
      std::begin(kDownloadSchemes), std::end(kDownloadSchemes),
      [this](std::string_view scheme) { return link_handlers_->HasHandler(std::string(scheme)); });
}

void MainWindow::OpenWithTool(Tab tab, const RowData& row) {
  if ((!routines_.resolve && routines_.service == nullptr) || routines_.user == nullptr ||
      link_handlers_ == nullptr) {
    return;
  }
  NewActivation(tab, false);
  tabs_[tab]->view->SetResolving(true);
  resolver_->Start(
      {row}, routines_, Pool(), [this, tab, row](const RowResolver::Resolutions& resolutions) {
        tabs_[tab]->view->SetResolving(false);
        const std::optional<search::Resolution>& resolution = resolutions.front();
        if (!resolution) {
          emit activationEnded(tab);
          return;
        }
        if (resolution->action != search::Resolution::Action::kCopy) {
          if (routines_.user != nullptr) search::CarryOut(*resolution, *routines_.user);
          emit activationEnded(tab);
          return;
        }
        const std::string scheme = DownloadScheme(resolution->text);
        if (!scheme.empty() && link_handlers_ != nullptr && link_handlers_->HasHandler(scheme)) {
          link_handlers_->Open(resolution->text);
          tabs_[tab]->view->MarkVisited(row.link);
        } else if (routines_.user != nullptr) {
          routines_.user->ShowMessage("没有可打开此链接的下载工具");
        }
        emit activationEnded(tab);
      });
}

void MainWindow::BeginPage(Tab tab) {
  from_cache_[tab] = false;
  listed_page_[tab] = KeyOf(tab);
}

PageKey MainWindow::KeyOf(Tab tab) const {
  PageKey key;
  key.tab = tab;
  if (tab == kFilmTab && film_sites_ != FilmSites::kSelected) {
    // All sites, or a site beyond the radio buttons: the sites asked.
    key.sources = film_sites_ == FilmSites::kAll ? "*" : "";
    for (const std::string& id : film_site_ids_) key.sources += id + ",";
  } else {
    key.sources = search::SourceCaption(SelectedSource(tab));
  }
  key.keyword = text::Trim(tabs_[tab]->view->KeywordText());
  key.page = current_page_[tab];
  return key;
}

void MainWindow::KeepPage(Tab tab, std::vector<search::SearchOutcome> outcomes) {
  if (!from_cache_[tab]) page_cache_.Put(listed_page_[tab], std::move(outcomes));
}

bool MainWindow::ShowCachedPage(Tab tab, std::uint64_t run) {
  const std::vector<search::SearchOutcome>* cached = page_cache_.Find(listed_page_[tab]);
  if (cached == nullptr) return false;
  std::vector<search::SearchOutcome> outcomes = *cached;
  from_cache_[tab] = true;
  if (runs_[tab]) runs_[tab]->Cancel();
  runs_[tab].reset();
  last_outcome_[tab].reset();
  status_[tab]->setToolTip(QString());
  // The same sites as the page after it asked: each waits for its outcome again.
  if (Several(tab)) {
    for (AskedSite& site : asked_) site.outcome.reset();
  }
  // Delivered as a run's would be: after the command, from the event queue.
  for (search::SearchOutcome& outcome : outcomes) {
    link_->Post([this, tab, run, outcome = std::move(outcome)] { Deliver(tab, run, outcome); });
  }
  link_->Post([this, tab, run] { RunEnded(tab, run, false, false); });
  return true;
}

void MainWindow::Refresh(Tab tab) {
  TabControls& controls = *tabs_[tab];
  if (controls.next_page->isHidden()) return;  // nothing listed yet
  const std::uint64_t run = link_->NewRun(tab);
  controls.view->BeginRun();
  BeginPage(tab);
  StartRun(tab, run);
}

RememberedParts MainWindow::Parts() const {
  RememberedParts parts;
  parts.window = const_cast<MainWindow*>(this);
  parts.tabs = tab_control_;
  for (int tab = 0; tab < kTabCount; ++tab) {
    parts.headers[tab] = tabs_[tab]->list->header();
    parts.views[tab] = tabs_[tab]->view.get();
    parts.histories[tab] = histories_[tab];
    parts.filters[tab] = filters_[tab];
  }
  parts.merge = merge_;
  return parts;
}

void MainWindow::RememberIn(std::optional<QString> file) {
  settings_file_ = std::move(file);
  if (!settings_file_) return;
  RestoreWindow(*settings_file_, Parts());
  // The headers' widths are the window's size's: restored once it has it.
  headers_pending_ = true;
  if (isVisible()) RestoreHeadersNow();
}

void MainWindow::RestoreHeadersNow() {
  headers_pending_ = false;
  if (!settings_file_) return;
  RestoreHeaders(*settings_file_, Parts());
  for (int tab = 0; tab < kTabCount; ++tab) {
    QTreeWidget* list = tabs_[tab]->list;
    // The hidden columns stay hidden whatever the file says.
    for (int column = kLinkColumn; column < list->columnCount(); ++column) {
      list->setColumnWidth(column, 0);
      list->setColumnHidden(column, true);
    }
    if (list->header()->sortIndicatorSection() >= 0) tabs_[tab]->view->KeepSortOnce();
  }
}

void MainWindow::SaveSettings() {
  if (settings_file_) SaveWindow(*settings_file_, Parts(), !headers_pending_);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (headers_pending_) RestoreHeadersNow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QWidget::closeEvent(event);
}

}  // namespace vellox::app
