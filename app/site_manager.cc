/*
 * Builds the 站点管理 dialog over a SearchService and SiteSwitches, with one tree row per catalog
 * site. Each row is filled from the catalog, the health book, the roots and the dialog's own test
 * results, and a timer refills every row every five seconds. Buttons and the row menu test sites
 * through the service's Search, switch sites on or off, rewrite a site's line in the roots file,
 * clear its health record, and import a definition file into the user folder before reloading the
 * catalog. Running tests are tracked per site id by a serial: handlers post back to the GUI
 * thread, and stale serials are ignored. Closing the dialog cancels every test first.
 */
#include "app/site_manager.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "search/outcome_text.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/site_definition.h"
#include "search/site_roots.h"
#include "search/site_switches.h"
#include "search/small_file.h"

namespace vellox::app {
namespace {

using Status = http::RequestOutcome::Status;

// Builds from the view's explicit size, so the text need not end at a null byte.
QString Q(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The row's site id.
QString IdOf(const QTreeWidgetItem* item) {
  // Rebuild stores the id as user data in the site column, whose shown text is the caption;
  // lookups go by this value.
  return item->data(SiteManager::kSiteColumn, Qt::UserRole).toString();
}

// Local time: the time of day for today, the date too for another day.
QString WhenText(int64_t when) {
  // Takes seconds since the epoch and shows them in local time: a time today gives only HH:mm:ss,
  // such as 14:05:03, and any other day adds the date.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(when).toLocalTime();
  if (at.date() == QDate::currentDate()) return at.toString(QStringLiteral("HH:mm:ss"));
  return at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// "正常，HTTP 200，45 ms，14:05:03", "网站返回错误 404，37 ms，14:05:03",
// "无法连接（连接被拒绝），2 ms，14:05:03".
QString OutcomeText(const http::RequestOutcome& outcome, int64_t when) {
  QString text;
  switch (outcome.status) {
    case Status::kOk:
      text = QStringLiteral("正常");
      // http_status is optional, so an ok outcome without one reads just 正常.
      if (outcome.http_status) text += QStringLiteral("，HTTP %1").arg(*outcome.http_status);
      break;
    case Status::kHttpError: text = Q(search::HttpErrorText(outcome)); break;
    default: text = Q(search::FailureText(outcome)); break;
  }
  // elapsed_ms is rounded to a whole number (44.6 gives 45) before the time of the outcome is
  // appended.
  text += QStringLiteral("，%1 ms，").arg(qRound64(outcome.elapsed_ms));
  return text + WhenText(when);
}

// The health book's last outcome as an outcome (its reason is not kept).
std::optional<http::RequestOutcome> LastOutcome(const search::SiteHealth& health) {
  if (!health.last) return std::nullopt;
  // The book keeps the status only as its name, so each known status's name is compared with it; a
  // name matching none gives no outcome, and the row then shows no last result.
  for (const Status status : {Status::kOk, Status::kHttpError, Status::kUnreachable,
                              Status::kTimeout, Status::kRefused}) {
    if (http::StatusName(status) != health.last->status) continue;
    http::RequestOutcome outcome;
    outcome.status = status;
    outcome.http_status = health.last->http_status;
    outcome.elapsed_ms = health.last->elapsed_ms;
    return outcome;
  }
  return std::nullopt;
}

// The mirrors of the site's root, as its searches ask them.
std::vector<std::string> MirrorsOf(const search::SiteDefinition& definition,
                                   const search::SiteRoots& roots) {
  const search::AddressValues values = search::AddressesFor(definition, roots);
  // The definition's root name picks its entry among the address values; a site whose root has no
  // entry shows, and offers for editing, an empty mirror list.
  const auto found = values.find(definition.root.name);
  if (found == values.end()) return {};
  return search::RootAddresses(found->second);
}

// `text` (a roots file) with `line` in place of the line that gives `name`,
// or `line` added at the end; later lines of the same name go. Every other
// line is kept as it is.
std::string WithRootsLine(std::string_view text, std::string_view name, const std::string& line) {
  // Strips spaces, tabs and carriage returns at both ends, so lines with CRLF endings and names
  // padded with blanks still match.
  const auto trimmed = [](std::string_view piece) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    return piece;
  };
  std::string out;
  bool replaced = false;
  bool first = true;
  // Each pass takes one line together with its newline; only the last line may lack one.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view whole =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(whole.size());
    std::string_view content = whole;
    // Only the file's first line may begin with these three marker bytes. They are skipped for
    // matching, and a replacing line gets them back, so the file keeps its start.
    if (first && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    first = false;
    const std::string_view line_text = trimmed(content.substr(0, content.find('\n')));
    const std::size_t equals = line_text.find('=');
    // A line gives the name when it is not blank, is not a # comment, and holds the name, trimmed,
    // before its first '='. For example, 'pan = a b' gives pan, while '# pan = a' does not.
    const bool gives_name = !line_text.empty() && line_text.front() != '#' &&
                            equals != std::string_view::npos &&
                            trimmed(line_text.substr(0, equals)) == name;
    if (!gives_name) {
      out += whole;
      continue;
    }
    // Only the first matching line is replaced and later ones are dropped, so the file ends up
    // with one line for the name.
    if (replaced) continue;
    replaced = true;
    if (whole.size() != content.size()) out += "\xEF\xBB\xBF";
    // The new line always ends with a newline, even when the line it replaces was the file's last
    // and had none.
    out += line + "\n";
  }
  if (!replaced) {
    // A last line without a newline gets one first, so the text 'a = x' with a new line for b
    // becomes 'a = x', a newline, then the b line and its newline.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += line + "\n";
  }
  return out;
}

}  // namespace

SiteManagerPaths SiteManagerPaths::Default() {
  // The search library gives the user's definitions folder and roots path. An empty folder
  // disables importing and opening the folder, and no roots path makes address edits last this run
  // only.
  return {search::UserDefinitionsFolder(), search::UserRootsPath()};
}

SiteManagerHooks SiteManagerHooks::Desktop() {
  SiteManagerHooks hooks;
  // Each hook stands in for a desktop dialog or action; when a hook is unset, the command that
  // needs it returns without doing anything.
  hooks.pick_definition_file = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("导入站点定义"), QString(),
                                        QStringLiteral("站点定义 (*.yaml *.yml)"));
  };
  hooks.ask_addresses = [](QWidget* parent, const QString& caption,
                           const QString& current) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(
        parent, QStringLiteral("编辑地址"),
        QStringLiteral("%1 的地址（每行一个，按顺序尝试）：").arg(caption), current, &ok);
    // Cancel gives none, which leaves the addresses alone; OK with empty text gives an empty
    // string, which EditAddresses refuses.
    if (!ok) return std::nullopt;
    return text;
  };
  hooks.open_url = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
  return hooks;
}

SiteManager::SiteManager(search::SearchService& service, search::SiteSwitches& switches,
                         SiteManagerPaths paths, SiteManagerHooks hooks, QWidget* parent)
    : QDialog(parent),
      service_(service),
      switches_(switches),
      paths_(std::move(paths)),
      hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("窗口_站点管理"));
  setWindowTitle(QStringLiteral("站点管理"));
  setSizeGripEnabled(true);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("列表_站点"));
  list_->setColumnCount(kColumnCount);
  list_->setHeaderLabels({QStringLiteral("站点"), QStringLiteral("标识"), QStringLiteral("类型"),
                          QStringLiteral("来源"), QStringLiteral("地址"),
                          QStringLiteral("最近结果"), QStringLiteral("连续失败"),
                          QStringLiteral("状态")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->header()->setStretchLastSection(false);
  // The outcome is the widest text that changes: it takes the room left.
  list_->header()->setSectionResizeMode(kLastColumn, QHeaderView::Stretch);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("标签_站点消息"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  const auto button = [this](const char* name, const char* caption) {
    auto* made = new QPushButton(QString::fromUtf8(caption), this);
    made->setObjectName(QString::fromUtf8(name));
    // Not auto-default, so Enter does not press whichever button last had the focus.
    made->setAutoDefault(false);
    return made;
  };
  test_ = button("按钮_测试", "测试");
  test_all_ = button("按钮_全部测试", "全部测试");
  edit_ = button("按钮_编辑地址", "编辑地址…");
  recover_ = button("按钮_恢复", "恢复");
  import_ = button("按钮_导入定义", "导入定义…");
  open_folder_ = button("按钮_打开定义文件夹", "打开定义文件夹");
  QPushButton* close = button("按钮_关闭", "关闭");

  auto* buttons = new QHBoxLayout;
  for (QPushButton* each : {test_, test_all_, edit_, recover_, import_, open_folder_}) {
    buttons->addWidget(each);
  }
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addWidget(message_);
  layout->addLayout(buttons);

  connect(test_, &QPushButton::clicked, this, &SiteManager::TestSelected);
  connect(test_all_, &QPushButton::clicked, this, &SiteManager::TestAll);
  connect(edit_, &QPushButton::clicked, this, &SiteManager::EditAddresses);
  connect(recover_, &QPushButton::clicked, this, &SiteManager::Recover);
  connect(import_, &QPushButton::clicked, this, &SiteManager::ImportDefinition);
  connect(open_folder_, &QPushButton::clicked, this, &SiteManager::OpenDefinitionsFolder);
  // Rejecting goes through done(), so Close also cancels the running tests.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // itemChanged also fires for changes made in code; Rebuild and FillRow block the list's signals,
  // so only a click on a check box reaches SwitchChanged.
  connect(list_, &QTreeWidget::itemChanged, this, &SiteManager::SwitchChanged);
  connect(list_, &QTreeWidget::currentItemChanged, this, &SiteManager::UpdateButtons);
  connect(list_, &QTreeWidget::customContextMenuRequested, this, &SiteManager::ShowRowMenu);

  // Searches elsewhere change health and back-offs end: the rows follow.
  refresh_ = new QTimer(this);
  // Each refill reads the service anew, so a row is never more than about five seconds behind it.
  refresh_->setInterval(5000);
  connect(refresh_, &QTimer::timeout, this, &SiteManager::RefreshRows);
  refresh_->start();

  // The rows are filled before the columns are sized to their contents; the stretched result
  // column is left to the header.
  Rebuild();
  for (int column = 0; column < kColumnCount; ++column) {
    if (column != kLastColumn) list_->resizeColumnToContents(column);
  }
  // Room for the ★ of the mirror that answers later; long lists show whole in the tooltip.
  list_->setColumnWidth(kAddressColumn, std::min(list_->columnWidth(kAddressColumn) + 24, 360));
  // Wide enough for the outcomes, never wider than the screen it opens on.
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  // Asks for 1000 by 440, shrunk to at most 90% of the available screen in each direction: an
  // available 1024 by 600 gives 922 by 440.
  QSize size(1000, 440);
  if (screen != nullptr) size = size.boundedTo(screen->availableSize() * 0.9);
  resize(size);
}

// Cancelling here as well as in done() also covers a dialog destroyed without being closed, such
// as one deleted along with its parent.
SiteManager::~SiteManager() { CancelTests(); }

SiteManager* SiteManager::Open(search::SearchService& service, search::SiteSwitches& switches,
                               QWidget* parent) {
  // Allows at most one dialog per parent: an existing direct child is reused and brought forward.
  // With no parent, a new dialog opens each time.
  SiteManager* manager =
      parent != nullptr ? parent->findChild<SiteManager*>(QString(), Qt::FindDirectChildrenOnly)
                        : nullptr;
  if (manager == nullptr) {
    manager = new SiteManager(service, switches, SiteManagerPaths::Default(),
                              SiteManagerHooks::Desktop(), parent);
    // Deleted when closed, so the next Open builds a fresh dialog from the current catalog.
    manager->setAttribute(Qt::WA_DeleteOnClose);
  }
  manager->show();
  manager->raise();
  manager->activateWindow();
  return manager;
}

void SiteManager::done(int result) {
  // Closing with the button, Escape or the title bar comes through here, so tests are stopped
  // before the dialog hides.
  CancelTests();
  QDialog::done(result);
}

void SiteManager::Rebuild() {
  // The selection is kept by id across the rebuild; when that site is gone, the first row is
  // selected instead.
  const QString selected = SelectedId();
  {
    // Blocked while rows are made, so setting up items never reaches SwitchChanged; the blocker
    // ends before RefreshRows, which blocks on its own.
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const auto& program : service_.sites()->sites()) {
      auto* item = new QTreeWidgetItem(list_);
      item->setData(kSiteColumn, Qt::UserRole, Q(program->definition().id));
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setTextAlignment(kFailuresColumn, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  RefreshRows();
  if (!selected.isEmpty()) Select(selected);
  if (list_->currentItem() == nullptr && list_->topLevelItemCount() > 0) {
    list_->setCurrentItem(list_->topLevelItem(0));
  }
  UpdateButtons();
}

void SiteManager::RefreshRows() {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) FillRow(list_->topLevelItem(i));
}

void SiteManager::FillRow(QTreeWidgetItem* item) {
  const std::string id = IdOf(item).toStdString();
  const auto catalog = service_.sites();
  const search::SiteProgram* program = catalog->Find(id);
  // A row whose id the catalog no longer has is left as it was.
  if (program == nullptr) return;
  const search::SiteDefinition& definition = program->definition();
  const search::SiteHealth health = service_.health().Get(id);
  const bool enabled = service_.Enabled(id);
  const int64_t now = search::SiteHealthBook::Now();

  QString addresses;
  QStringList address_lines;
  for (const std::string& mirror : MirrorsOf(definition, *service_.roots())) {
    // The mirror that last answered, according to the health book, is marked ★. With mirrors a and
    // b where b answered, the row shows 'a  ★b', and the tooltip lists them one per line.
    const QString shown =
        (mirror == health.answered_root ? QStringLiteral("★") : QString()) + Q(mirror);
    if (!addresses.isEmpty()) addresses += QStringLiteral("  ");
    addresses += shown;
    address_lines << shown;
  }

  QString last;
  const QString qid = Q(id);
  // The result column shows, in order of priority: a running test, then this dialog's last test
  // result, then the health book's last outcome. A test result stays until a new test or an import
  // of the site replaces it.
  if (tests_.count(qid) != 0) {
    last = QStringLiteral("测试中…");
  } else if (const auto tested = tested_.find(qid); tested != tested_.end()) {
    last = tested->second;
  } else if (const auto outcome = LastOutcome(health)) {
    last = OutcomeText(*outcome, health.last->when);
  }

  QString state;
  // A back-off shows the local time it ends as HH:mm; only when no back-off is in force does the
  // state column say 可用 or 已停用.
  if (health.BackedOffAt(now)) {
    state = QStringLiteral("暂停至 ") + QDateTime::fromSecsSinceEpoch(health.backed_off_until)
                                            .toLocalTime()
                                            .toString(QStringLiteral("HH:mm"));
  } else {
    state = enabled ? QStringLiteral("可用") : QStringLiteral("已停用");
  }

  // Blocked so that these setters, above all the check state, never reach SwitchChanged as if the
  // user had switched the site.
  const QSignalBlocker quiet(list_);
  item->setText(kSiteColumn, Q(definition.caption));
  item->setCheckState(kSiteColumn, enabled ? Qt::Checked : Qt::Unchecked);
  item->setText(kIdColumn, qid);
  // Any kind other than resource shows as 网盘.
  item->setText(kKindColumn, definition.kind == search::SiteKind::kResource
                                 ? QStringLiteral("资源站")
                                 : QStringLiteral("网盘"));
  item->setText(kOriginColumn,
                definition.built_in ? QStringLiteral("内置") : QStringLiteral("用户"));
  item->setToolTip(kOriginColumn, Q(definition.file_name));
  item->setText(kAddressColumn, addresses);
  item->setToolTip(kAddressColumn, address_lines.join(QLatin1Char('\n')));
  item->setText(kLastColumn, last);
  item->setToolTip(kLastColumn, last);
  item->setText(kFailuresColumn, QString::number(health.consecutive_failures));
  item->setText(kStateColumn, state);
}

// Searches the top-level rows one by one for the id; it gives null when the site is no longer
// listed, and callers then have nothing to fill.
QTreeWidgetItem* SiteManager::RowOf(const QString& id) const {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (IdOf(list_->topLevelItem(i)) == id) return list_->topLevelItem(i);
  }
  return nullptr;
}

QString SiteManager::Message() const { return message_->text(); }

QString SiteManager::SelectedId() const {
  const QTreeWidgetItem* item = list_->currentItem();
  return item != nullptr ? IdOf(item) : QString();
}

void SiteManager::Select(const QString& id) {
  if (QTreeWidgetItem* item = RowOf(id)) list_->setCurrentItem(item);
}

// Importing and opening the folder depend only on having a definitions folder, not on the
// selection.
void SiteManager::UpdateButtons() {
  const bool selected = list_->currentItem() != nullptr;
  test_->setEnabled(selected);
  edit_->setEnabled(selected);
  recover_->setEnabled(selected);
  test_all_->setEnabled(list_->topLevelItemCount() > 0);
  import_->setEnabled(!paths_.definitions_folder.empty());
  open_folder_->setEnabled(!paths_.definitions_folder.empty());
}

void SiteManager::Say(const QString& message) { message_->setText(message); }

void SiteManager::TestSelected() {
  const QString id = SelectedId();
  if (id.isEmpty()) return Say(QStringLiteral("请先选择一个站点"));
  StartTest(id);
}

void SiteManager::TestAll() {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) StartTest(IdOf(list_->topLevelItem(i)));
}

void SiteManager::StartTest(const QString& id) {
  QTreeWidgetItem* item = RowOf(id);
  if (item == nullptr) return;
  // A newer test of the same site replaces the older one.
  if (const auto running = tests_.find(id); running != tests_.end()) {
    const auto run = running->second.run;
    tests_.erase(running);
    if (run) run->Cancel();
  }
  const std::uint64_t serial = ++serial_;
  // The entry is made before the search starts, with no run yet, so FillRow shows 测试中… at once and
  // the older result is cleared.
  tests_[id] = Test{nullptr, serial};
  tested_.erase(id);
  FillRow(item);

  search::SearchRequest request;
  request.site = id.toStdString();
  // Every test asks the same fixed keyword; the source is set only when the id maps to one.
  request.keyword = kTestKeyword;
  if (const auto source = search::SourceOfSite(request.site)) request.source = *source;
  // The handlers run on the service's threads: they only post to this
  // dialog. Closing it cancels the run first, and no handler runs once
  // Cancel() has returned; what was posted before then is dropped with the
  // dialog, and the QPointer tells a call that comes after.
  const QPointer<SiteManager> self(this);
  auto run = service_.Search(
      {std::move(request)},
      [this, self, id, serial](search::SearchOutcome outcome) {
        QMetaObject::invokeMethod(
            this,
            [self, id, serial, outcome = std::move(outcome)] {
              if (self) self->ShowTested(id, serial, outcome);
            },
            Qt::QueuedConnection);
      },
      [this, self, id, serial](bool) {
        // Queues EndTest. A run that already delivered its outcome finds its entry gone, so this
        // changes the row only for a run that ended without an outcome.
        QMetaObject::invokeMethod(
            this,
            [self, id, serial] {
              if (self) self->EndTest(id, serial);
            },
            Qt::QueuedConnection);
      });
  // The run is stored only while the entry still carries this serial, so it is never attached to a
  // newer test of the same site.
  if (const auto running = tests_.find(id);
      running != tests_.end() && running->second.serial == serial) {
    running->second.run = std::move(run);
  }
}

void SiteManager::ShowTested(const QString& id, std::uint64_t serial,
                             const search::SearchOutcome& outcome) {
  const auto running = tests_.find(id);
  // Outcomes of a replaced or cancelled test carry an old serial or find no entry, and are
  // dropped.
  if (running == tests_.end() || running->second.serial != serial) return;
  tests_.erase(running);
  // For example, 12 rows answered with HTTP 200 in 45 ms read '12 条，正常，HTTP 200，45 ms，14:05:03';
  // the time shown is when the outcome reached the dialog.
  tested_[id] = QStringLiteral("%1 条，").arg(outcome.rows.size()) +
                OutcomeText(outcome.request, search::SiteHealthBook::Now());
  if (QTreeWidgetItem* item = RowOf(id)) FillRow(item);
  emit siteTested(id);
  // testsFinished fires once the last running test has ended, whether by its outcome or through
  // EndTest.
  if (tests_.empty()) emit testsFinished();
}

void SiteManager::EndTest(const QString& id, std::uint64_t serial) {
  // The run ended without an outcome (its pool is shutting down).
  const auto running = tests_.find(id);
  // Once ShowTested has erased the entry, the end call of the same run finds nothing and does
  // nothing.
  if (running == tests_.end() || running->second.serial != serial) return;
  tests_.erase(running);
  // No result is stored, so the row falls back to the health book's last outcome.
  if (QTreeWidgetItem* item = RowOf(id)) FillRow(item);
  emit siteTested(id);
  if (tests_.empty()) emit testsFinished();
}

void SiteManager::CancelTests() {
  // The map is emptied before any cancel, so anything the runs still post finds no entry; the rows
  // are then refilled and lose their 测试中… mark, and no signal is emitted.
  std::map<QString, Test> running;
  running.swap(tests_);
  for (const auto& [id, test] : running) {
    if (test.run) test.run->Cancel();
  }
  if (!running.empty()) {
    for (const auto& [id, test] : running) {
      if (QTreeWidgetItem* item = RowOf(id)) FillRow(item);
    }
  }
}

void SiteManager::SwitchChanged(QTreeWidgetItem* item, int column) {
  // Only the check box in the site column switches a site.
  if (column != kSiteColumn) return;
  SetSiteEnabled(IdOf(item), item->checkState(kSiteColumn) == Qt::Checked);
}

void SiteManager::SetSiteEnabled(const QString& id, bool enabled) {
  const std::string site = id.toStdString();
  // When nothing changes, nothing is written and no message or signal is given.
  if (service_.Enabled(site) == enabled) return;
  // switches_ records the change and saves it; the service then takes the whole disabled set from
  // it, so the two agree even when the save fails.
  const bool saved = switches_.SetEnabled(site, enabled);
  service_.SetDisabled(switches_.disabled());
  QTreeWidgetItem* item = RowOf(id);
  if (item == nullptr) return;
  FillRow(item);
  QString said =
      (enabled ? QStringLiteral("已启用 ") : QStringLiteral("已停用 ")) + item->text(kSiteColumn);
  // A failed save tells the user the switch lasts this run only, but only when a switches file is
  // named.
  if (!saved && switches_.path()) {
    said += QStringLiteral("（无法写入 %1，只在本次运行中有效）").arg(Q(*switches_.path()));
  }
  Say(said);
  emit siteSwitched(id, enabled);
}

void SiteManager::EditAddresses() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return Say(QStringLiteral("请先选择一个站点"));
  const auto catalog = service_.sites();
  const search::SiteProgram* program = catalog->Find(IdOf(item).toStdString());
  if (program == nullptr) return;
  const search::SiteDefinition& definition = program->definition();
  const std::string& name = definition.root.name;

  QStringList current;
  for (const std::string& mirror : MirrorsOf(definition, *service_.roots())) current << Q(mirror);
  // Without the hook, nothing is asked and nothing changes.
  if (!hooks_.ask_addresses) return;
  const std::optional<QString> answer =
      hooks_.ask_addresses(this, Q(definition.caption), current.join(QLatin1Char('\n')));
  if (!answer) return;
  // Any whitespace separates addresses, so the text 'a b' followed by 'c' on a second line gives
  // three addresses: a, b and c.
  const QStringList mirrors =
      answer->split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  if (mirrors.isEmpty()) return Say(QStringLiteral("地址不能为空"));
  // More than search::kMaxLinks addresses are refused before anything is parsed or written.
  if (static_cast<std::size_t>(mirrors.size()) > search::kMaxLinks) {
    return Say(QStringLiteral("地址太多：最多 %1 个").arg(search::kMaxLinks));
  }

  // Checked as the roots file is: the same parser, the same names.
  const std::string line = name + " = " + mirrors.join(QLatin1Char(' ')).toStdString();
  // The parse works on a copy of the current roots, so a refused line leaves the service
  // untouched; name pan with addresses a and b gives the line 'pan = a b'.
  search::SiteRoots roots = *service_.roots();
  std::string error;
  const std::vector<std::string> more_names = catalog->ExtraAddressNames();
  // The catalog's extra address names are passed too, so names that only some definitions use are
  // accepted.
  if (!search::ParseRoots(line, "编辑地址", roots, error, more_names)) return Say(Q(error));

  QString said = QStringLiteral("已保存 %1 的地址").arg(Q(definition.caption));
  // The file is rewritten before the service gets the new roots, so a failed read or write leaves
  // both as they were.
  if (paths_.roots_file) {
    const search::SmallFileText file =
        search::ReadSmallFile(*paths_.roots_file, search::kMaxRootsFileBytes);
    // Only a refused read stops the edit; with any other status, the line is merged into whatever
    // text came back.
    if (file.status == search::SmallFileText::Status::kRefused) {
      return Say(QStringLiteral("无法读取地址文件 %1").arg(Q(*paths_.roots_file)));
    }
    if (!search::WriteFileWhole(*paths_.roots_file, WithRootsLine(file.text, name, line))) {
      return Say(QStringLiteral("无法写入地址文件 %1").arg(Q(*paths_.roots_file)));
    }
    said += QStringLiteral("：%1").arg(Q(*paths_.roots_file));
  } else {
    said += QStringLiteral("（没有配置文件夹，只在本次运行中有效）");
  }
  service_.SetRoots(std::move(roots));
  FillRow(item);
  Say(said);
  emit rootsChanged();
}

void SiteManager::ImportDefinition() {
  if (paths_.definitions_folder.empty()) {
    return Say(QStringLiteral("没有数据文件夹，无法导入定义"));
  }
  if (!hooks_.pick_definition_file) return;
  const QString picked = hooks_.pick_definition_file(this);
  if (picked.isEmpty()) return;
  const std::string path = picked.toStdString();
  // If the picked file fails the check, its error is shown and nothing is copied.
  const search::LoadedDefinition checked = search::CheckDefinitionFile(path);
  if (!checked.ok()) return Say(Q(checked.error));
  // What is copied is what was checked: read once more and checked again.
  const search::SmallFileText file = search::ReadSmallFile(path, search::kMaxDefinitionFileBytes);
  const search::LoadedDefinition copied = search::LoadDefinition(file.text, path);
  // Both the second read and the second check must succeed; when the reread text fails its check,
  // that error is shown rather than 无法读取.
  if (file.status != search::SmallFileText::Status::kRead || !copied.ok()) {
    return Say(copied.ok() ? QStringLiteral("无法读取 %1").arg(picked) : Q(copied.error));
  }

  const search::SiteDefinition& definition = *copied.definition;
  const std::filesystem::path target =
      std::filesystem::path(paths_.definitions_folder) / (definition.id + ".yaml");
  std::error_code same_error;
  // Nothing is written when the picked file already is the target; an error from the comparison
  // counts as not the same file, and the text is written.
  if (!std::filesystem::equivalent(path, target, same_error) &&
      !search::WriteFileWhole(target.string(), file.text)) {
    return Say(QStringLiteral("无法写入 %1").arg(Q(target.string())));
  }

  std::vector<std::string> errors;
  // The whole catalog is reloaded from the folder; each file it skips comes back as a message,
  // added one per line to what is said.
  service_.SetSites(search::SiteCatalog::Load(paths_.definitions_folder, &errors));
  // An earlier test result for this id is dropped, since the definition behind it may have
  // changed.
  tested_.erase(Q(definition.id));
  Rebuild();
  Select(Q(definition.id));
  QString said = QStringLiteral("已导入 %1（%2）：%3")
                     .arg(Q(definition.caption), Q(definition.id), Q(target.string()));
  for (const std::string& skipped : errors) said += QLatin1Char('\n') + Q(skipped);
  Say(said);
  emit sitesChanged();
}

void SiteManager::OpenDefinitionsFolder() {
  if (paths_.definitions_folder.empty()) return Say(QStringLiteral("没有数据文件夹"));
  std::error_code error;
  // The folder is created when missing, so the desktop can open it even before any import.
  std::filesystem::create_directories(paths_.definitions_folder, error);
  if (error) return Say(QStringLiteral("无法创建 %1").arg(Q(paths_.definitions_folder)));
  if (hooks_.open_url) hooks_.open_url(QUrl::fromLocalFile(Q(paths_.definitions_folder)));
}

void SiteManager::Recover() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return Say(QStringLiteral("请先选择一个站点"));
  // Clears the site's record in the health book, then refills the row from it.
  service_.health().Clear(IdOf(item).toStdString());
  FillRow(item);
  Say(QStringLiteral("已恢复 %1").arg(item->text(kSiteColumn)));
}

void SiteManager::ShowRowMenu(const QPoint& at) {
  QTreeWidgetItem* item = list_->itemAt(at);
  if (item == nullptr) return;
  // The clicked row becomes current first, so the menu and the buttons act on the same site.
  list_->setCurrentItem(item);
  const QString id = IdOf(item);
  const bool enabled = service_.Enabled(id.toStdString());
  auto* menu = new QMenu(this);
  // A new menu is made for each request and deleted when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("测试"), this, [this, id] { StartTest(id); });
  // The label and the action use the state at the time the menu opened: the action asks for the
  // opposite, and SetSiteEnabled ignores it if the site already has that state.
  menu->addAction(enabled ? QStringLiteral("停用") : QStringLiteral("启用"), this,
                  [this, id, enabled] { SetSiteEnabled(id, !enabled); });
  menu->addAction(QStringLiteral("编辑地址…"), this, [this, id] {
    // Selects the row again before acting, because EditAddresses and Recover work on the current
    // row, which may have changed while the menu was open.
    Select(id);
    EditAddresses();
  });
  menu->addAction(QStringLiteral("恢复"), this, [this, id] {
    Select(id);
    Recover();
  });
  menu->popup(list_->viewport()->mapToGlobal(at));
}

}  // namespace vellox::app
