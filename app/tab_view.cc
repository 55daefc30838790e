/*
 * Keeps one tab's keyword box, radio buttons and result tree, and turns each search outcome into
 * tree items. Every row that arrives is stored in arrived_, and its index there is the item's
 * arrival number. Rows get one item each, or, when merging an all-sites list, one item per group
 * that MergeResults forms; the group is keyed by its first arrival. The tree sorts only when the
 * header holds a sort column, and ResultItem::operator< reads that column and direction and breaks
 * ties by arrival. After each insertion, Refresh applies the filter, counts shown rows and greys
 * visited links.
 */
#include "app/tab_view.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <unordered_map>

#include "search/result_merge.h"
#include "search/result_view.h"
#include "search/size_text.h"

namespace vellox::app {
namespace {

// The placeholder text BeginRun shows while a run has listed nothing yet; EndRun replaces it.
constexpr char kSearchingText[] = "搜索中…";

// Titles are Chinese: ordered as a Chinese reader expects, with numbers inside
// them ("第2集" before "第10集") read as numbers.
const QCollator& TitleCollator() {
  // Built once on first use and shared by every comparison; numeric mode makes digit runs compare
  // by value.
  static const QCollator collator = [] {
    QCollator c(QLocale(QLocale::Chinese, QLocale::China));
    c.setNumericMode(true);
    return c;
  }();
  return collator;
}

// Parses the trimmed text whole as a signed 64-bit integer: " 12 " gives 12, while "12a", "" or a
// value beyond the range gives none, so such rows sort last by number.
std::optional<std::int64_t> NumberOf(const std::string& number) {
  const std::string digits = text::Trim(number);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Which of two rows comes first in a sorted list: by the column's key, rows
// without one last whichever the direction, rows with equal keys in the order
// they arrived. `compare` is <0, 0 or >0 as a's key is below, equal to or above b's.
bool ComesFirst(bool a_has_key, bool b_has_key, int compare, bool ascending,
                std::uint64_t a_arrival, std::uint64_t b_arrival) {
  // A keyed row goes above a keyless one in both directions, because Before is asked for the
  // direction being shown.
  if (a_has_key != b_has_key) return a_has_key;
  if (a_has_key && compare != 0) return ascending ? compare < 0 : compare > 0;
  // Equal keys and two keyless rows fall back to arrival, so a row that arrived 1st stays above
  // one that arrived 3rd with the same number, ascending or descending.
  return a_arrival < b_arrival;
}

template <typename T>
int Compare(const T& a, const T& b) {
  // Uses only <, so it serves the integer numbers and the double byte counts alike.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Rows already resolved: drawn in grey.
const QColor kVisitedColor(128, 128, 128);

// A result row: its texts (kept as UTF-8 too, for the filter), the sites that
// listed it (several for a merged row), the place its first row arrived in,
// and its sort keys (the title's collation key made on the first sort by
// title).
class ResultItem : public QTreeWidgetItem {
 public:
  // Marks items built here; AsResult, Row and operator< check it before casting.
  static constexpr int kType = QTreeWidgetItem::UserType + 1;

  // The number and byte count are parsed once here as sort keys. sites_ starts empty, so SetSites
  // always writes the link column.
  ResultItem(const search::ResultRow& row, std::vector<SiteLink> sites, std::uint64_t arrival,
             bool has_source_column)
      : QTreeWidgetItem(kType),
        title_(row.title),
        size_(row.size),
        arrival_(arrival),
        number_(NumberOf(row.number)),
        bytes_(search::SizeInBytes(row.size)) {
    setText(kNumberColumn, ToQString(row.number));
    setText(kTitleColumn, ToQString(row.title));
    setText(kSizeColumn, ToQString(row.size));
    SetSites(std::move(sites), has_source_column);
  }

  // Every construction here passes at least one site, so front() is the row's first listing: the
  // site whose link the link column shows.
  search::Source source() const { return sites_.front().source; }
  const std::string& site() const { return sites_.front().site; }
  const std::string& link() const { return sites_.front().link(); }
  const std::vector<SiteLink>& sites() const { return sites_; }
  const std::string& title() const { return title_; }
  std::uint64_t arrival() const { return arrival_; }

  // The arrived rows a merged row stands for.
  const std::vector<std::uint32_t>& merged_rows() const { return merged_rows_; }
  void SetMergedRows(std::vector<std::uint32_t> rows) { merged_rows_ = std::move(rows); }

  void SetSites(std::vector<SiteLink> sites, bool name_source,
                std::vector<std::uint32_t> merged_rows) {
    merged_rows_ = std::move(merged_rows);
    SetSites(std::move(sites), name_source);
  }

  void SetSites(std::vector<SiteLink> sites, bool name_source) {
    // An unchanged list of sites touches no cell. The link cell is rewritten only when the first
    // site's link differs; the new list must not be empty.
    if (sites == sites_) return;
    const bool new_link = sites_.empty() || sites_.front().link() != sites.front().link();
    sites_ = std::move(sites);
    if (new_link) setText(kLinkColumn, ToQString(sites_.front().link()));
    // Two sites captioned A and B show as "A, B"; without name_source the source cell is left as
    // it was.
    if (name_source) {
      QStringList names;
      for (const SiteLink& site : sites_) names << ToQString(site.caption);
      setText(kSourceColumn, names.join(QStringLiteral(", ")));
    }
  }

  bool Lists(const std::string& link) const {
    return std::any_of(sites_.begin(), sites_.end(),
                       [&](const SiteLink& site) { return site.link() == link; });
  }

  // A merged row stays shown when any one of its sites is shown and its title and size pass.
  bool Passes(search::FilterTester& tester) const {
    const bool site_shown = std::any_of(sites_.begin(), sites_.end(), [&](const SiteLink& site) {
      return tester.ShowsSite(site.caption);
    });
    return site_shown && tester.TitleAndSizePass(title_, size_);
  }

  // Hides or shows the row; the view is told only of a change.
  void SetFilteredOut(bool out) {
    // Only a real change reaches setHidden, so refreshing all rows costs the view nothing for
    // unchanged ones.
    if (out == filtered_out_) return;
    filtered_out_ = out;
    setHidden(out);
  }
  bool filtered_out() const { return filtered_out_; }

  // No method here clears muted_, so a greyed row stays grey for as long as the item lives.
  void Mute() {
    if (muted_) return;
    muted_ = true;
    for (int column = 0; column < columnCount(); ++column) {
      setForeground(column, QBrush(kVisitedColor));
    }
  }

  // Qt sorts ascending by a < b and descending by b < a; both are turned into
  // "which comes first" for the direction the header shows.
  bool operator<(const QTreeWidgetItem& other_item) const override {
    // Items of another type use Qt's own text comparison.
    if (other_item.type() != kType) return QTreeWidgetItem::operator<(other_item);
    const auto& other = static_cast<const ResultItem&>(other_item);
    // The list sorts by what its header shows (TabView sets it before sorting).
    const QTreeWidget* tree = treeWidget();
    // Off a tree, rows compare by number, ascending.
    const int column = tree != nullptr ? tree->header()->sortIndicatorSection() : kNumberColumn;
    const bool ascending =
        tree == nullptr || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    // In descending order Qt puts a above b when b < a holds, and b's call then asks a.Before(b).
    // Either way, Before tells whether the item it is called on goes above the other.
    return ascending ? Before(other, column, true) : other.Before(*this, column, false);
  }

 private:
  bool Before(const ResultItem& other, int column, bool ascending) const {
    switch (column) {
      case kNumberColumn:
        return ComesFirst(number_.has_value(), other.number_.has_value(),
                          number_ && other.number_ ? Compare(*number_, *other.number_) : 0,
                          ascending, arrival_, other.arrival_);
      case kSizeColumn:
        return ComesFirst(bytes_.has_value(), other.bytes_.has_value(),
                          bytes_ && other.bytes_ ? Compare(*bytes_, *other.bytes_) : 0, ascending,
                          arrival_, other.arrival_);
      // The title compares by its cached collation key; rows with an empty title go last.
      case kTitleColumn:
        return ComesFirst(!text(column).isEmpty(), !other.text(column).isEmpty(),
                          TitleKey().compare(other.TitleKey()), ascending, arrival_,
                          other.arrival_);
      // The link and source columns are collated straight from their texts on each comparison.
      default:
        return ComesFirst(!text(column).isEmpty(), !other.text(column).isEmpty(),
                          TitleCollator().compare(text(column), other.text(column)), ascending,
                          arrival_, other.arrival_);
    }
  }

  // Built on the first comparison by title and kept; the title cell is set only by the
  // constructor, so the key stays valid.
  const QCollatorSortKey& TitleKey() const {
    if (!title_key_) title_key_.emplace(TitleCollator().sortKey(text(kTitleColumn)));
    return *title_key_;
  }

  std::string title_;
  std::string size_;
  std::vector<SiteLink> sites_;
  std::vector<std::uint32_t> merged_rows_;
  std::uint64_t arrival_;
  // None when the number text is not a whole integer.
  std::optional<std::int64_t> number_;
  // None when SizeInBytes gives none for the size text; such rows sort last by size.
  std::optional<double> bytes_;
  mutable std::optional<QCollatorSortKey> title_key_;
  bool filtered_out_ = false;
  bool muted_ = false;
};

// Null for a null item or one of another type, so callers can skip anything that is not a result
// row.
ResultItem* AsResult(QTreeWidgetItem* item) {
  return item != nullptr && item->type() == ResultItem::kType ? static_cast<ResultItem*>(item)
                                                              : nullptr;
}

// A tooltip with a cell's whole text, only where the cell cuts it short.
class WholeTextTips : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    // Events other than tooltips get the default handling.
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = view;
    const QRect text_area =
        widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
    // The style leaves a margin on each side of the text inside its area.
    const int margin = widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, widget);
    // The text needs its width plus margin+1 on each side: with a width of 200 and a margin of 2
    // it needs 206, so a 205-pixel area shows the tip. The tip is tied to the cell's rect and goes
    // when the pointer leaves it.
    if (cell.fontMetrics.horizontalAdvance(cell.text) + 2 * (margin + 1) > text_area.width()) {
      QToolTip::showText(event->globalPos(), cell.text, view->viewport(), option.rect);
    } else {
      QToolTip::hideText();
    }
    // Handled in both branches, so no default tooltip for the cell also appears.
    return true;
  }
};

}  // namespace

QString ToQString(const std::string& text) {
  // Empty text gives a null QString without a conversion.
  if (text.empty()) return QString();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) {
  if (text.isEmpty()) return std::string();
  const QByteArray utf8 = text.toUtf8();
  return text::BytesAsText(std::string_view(utf8.constData(), utf8.size()));
}

// The layout and the label become children of the viewport, which then owns them.
TabView::TabView(QLineEdit* keyword, std::vector<QRadioButton*> radios, QTreeWidget* list)
    : keyword_(keyword), radios_(std::move(radios)), list_(list), placeholder_(new QLabel) {
  // The placeholder lies over the list's viewport, so it is no row and never
  // reaches the reads below.
  auto* layout = new QVBoxLayout(list_->viewport());
  layout->addWidget(placeholder_);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->setForegroundRole(QPalette::PlaceholderText);
  placeholder_->hide();

  // The list is the delegate's parent and owns it.
  list_->setItemDelegate(new WholeTextTips(list_));
  // The list sorts itself only when asked: rows that arrive while it is
  // unsorted keep their order.
  list_->setSortingEnabled(false);
  QHeaderView* header = list_->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // Section -1 means no sort column; the handler below ignores it, so resetting leaves rows in
  // arrival order.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  QObject::connect(header, &QHeaderView::sortIndicatorChanged, list_,
                   [this](int column, Qt::SortOrder order) {
                     // Every change of the indicator sorts here, whether it comes from a header
                     // click, SortBy or BeginRun.
                     if (column >= 0) list_->model()->sort(column, order);
                   });
}

std::string TabView::KeywordText() const { return FromQString(keyword_->text()); }

void TabView::SetKeywordText(const std::string& text) { keyword_->setText(ToQString(text)); }

bool TabView::RadioSelected(int number) const {
  // Buttons are numbered from 1; any number outside 1..size reads as not selected.
  if (number < 1 || number > static_cast<int>(radios_.size())) return false;
  return radios_[number - 1]->isChecked();
}

int TabView::SelectedRadio() const {
  for (size_t i = 0; i < radios_.size(); ++i) {
    if (radios_[i]->isChecked()) return static_cast<int>(i) + 1;
  }
  return 0;
}

void TabView::AppendRows(const std::vector<search::ResultRow>& rows, search::Source source,
                         bool name_source, const std::string& site, const std::string& caption) {
  // An empty outcome leaves the placeholder, the sort and the site bookkeeping as they were.
  if (rows.empty()) return;
  // The list has a fifth column only when the tree was made with one.
  const bool has_source_column = list_->columnCount() > kSourceColumn;
  const std::string shown_caption = caption.empty() ? search::SourceCaption(source) : caption;
  // The index of the first new arrival; each row's index in arrived_ becomes its arrival number.
  const size_t listed = arrived_.size();
  for (const search::ResultRow& row : rows) arrived_.push_back({row, source, site, shown_caption});
  // Each outcome decides anew, so the latest call sets whether the run counts as an all-sites
  // list.
  named_sources_ = name_source && has_source_column;
  // Sites told apart by id; rows of a routine that names none, by their source.
  const std::string key = site.empty() ? search::SourceCaption(source) : site;
  if (!first_site_) first_site_ = key;
  if (named_sources_ && *first_site_ != key) ShowSourceColumn(true);
  // Merging regroups all of the run's rows, not just the new ones.
  if (named_sources_ && merging_) {
    ListMerged(listed);
  } else {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (size_t i = listed; i < arrived_.size(); ++i) {
      items.append(new ResultItem(arrived_[i].row, {LinkOf(arrived_[i])}, i, has_source_column));
    }
    // One insertion for the whole outcome: the view lays itself out once.
    list_->addTopLevelItems(items);
    // Items are appended at the end, so the first new one sits at RowCount minus their number;
    // earlier rows keep their state and shown_ grows from its count.
    Refresh(RowCount() - static_cast<int>(items.size()));
  }
  // Hidden even when the filter hides every new row.
  placeholder_->hide();
  const QHeaderView* header = list_->header();
  // A sorted list is sorted again, so new rows take their places among the old.
  if (header->sortIndicatorSection() >= 0) {
    list_->model()->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
  }
}

SiteLink TabView::LinkOf(const Arrived& arrived) {
  return {arrived.source, arrived.site, arrived.caption, arrived.row};
}

// Each merged group's sources index arrived_; the first source's index identifies the group and is
// the arrival number of the item that lists it.
void TabView::ListMerged(size_t before) {
  std::vector<search::ResultView> views;
  views.reserve(arrived_.size());
  for (const Arrived& arrived : arrived_) {
    views.push_back(
        {arrived.row.title, arrived.row.size, arrived.caption, arrived.row.link, {}, 0});
  }
  const std::vector<search::MergedRow> merged = search::MergeResults(views);

  // The items already listed, by arrival number.
  std::unordered_map<std::uint64_t, ResultItem*> listed;
  for (int i = 0; i < RowCount(); ++i) {
    if (ResultItem* item = AsResult(list_->topLevelItem(i))) listed.emplace(item->arrival(), item);
  }
  // A row listed before that now leads a torrent of its own (sizes regrouped):
  // new items would no longer come last, so the list is built anew.
  const bool anew = std::any_of(merged.begin(), merged.end(), [&](const search::MergedRow& row) {
    const size_t first = row.sources.front().row;
    return first < before && listed.count(first) == 0;
  });
  if (anew) {
    // clear deletes the items, so the map is emptied too, leaving every group to get a new item.
    list_->clear();
    listed.clear();
  }

  // Indexed by arrival number: which listed items still lead a group.
  std::vector<bool> kept(arrived_.size(), false);
  QList<QTreeWidgetItem*> added;
  // Listed rows that gain a site change texts only, never places: the view is
  // told once, not once an item (which costs it a search through its rows each).
  const bool signals_were_blocked = list_->model()->blockSignals(true);
  for (const search::MergedRow& row : merged) {
    std::vector<std::uint32_t> rows;
    rows.reserve(row.sources.size());
    for (const search::MergedSource& each : row.sources) {
      rows.push_back(static_cast<std::uint32_t>(each.row));
    }
    const auto sites = [&] {
      std::vector<SiteLink> all;
      all.reserve(row.sources.size());
      for (const search::MergedSource& each : row.sources) {
        all.push_back(LinkOf(arrived_[each.row]));
      }
      return all;
    };
    const size_t first = row.sources.front().row;
    if (const auto it = listed.find(first); it != listed.end()) {
      // The same rows as before: nothing to change.
      if (it->second->merged_rows() != rows) it->second->SetSites(sites(), true, std::move(rows));
      kept[first] = true;
    } else {
      // This path runs only when named_sources_ is set, which needs the source column, so true is
      // passed for it.
      auto* item = new ResultItem(arrived_[first].row, sites(), first, true);
      item->SetMergedRows(std::move(rows));
      added.append(item);
    }
  }
  list_->model()->blockSignals(signals_were_blocked);
  list_->viewport()->update();
  // Deletes run after signals are restored, so the view learns of each removed item.
  for (const auto& [first, item] : listed) {
    if (!kept[first]) delete item;
  }
  list_->addTopLevelItems(added);
  // Groups may have merged or split, so every row is filtered and counted again.
  Refresh(0);
}

std::string TabView::CellText(int row, int column) const {
  // Rows count in the order the list shows them, hidden rows included; anything out of range reads
  // empty.
  if (row < 0 || row >= list_->topLevelItemCount()) return std::string();
  if (column < 0 || column >= list_->columnCount()) return std::string();
  return FromQString(list_->topLevelItem(row)->text(column));
}

int TabView::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // -1 when nothing is selected; otherwise the list position of the first selected item.
  if (selected.isEmpty()) return -1;
  return list_->indexOfTopLevelItem(selected.first());
}

std::optional<RowData> TabView::Row(const QTreeWidgetItem* item) const {
  if (item == nullptr) {
    const int row = SelectedRow();
    if (row < 0) return std::nullopt;
    item = list_->topLevelItem(row);
  }
  // Rejects items of another type and items from another list.
  if (item->type() != ResultItem::kType || item->treeWidget() != list_) return std::nullopt;
  const auto* result = static_cast<const ResultItem*>(item);
  // The row is rebuilt from the cells, with the optional extras taken from the first site's
  // listing.
  RowData data{FromQString(result->text(kTitleColumn)), FromQString(result->text(kLinkColumn)),
               result->source(), result->site()};
  data.row = {FromQString(result->text(kNumberColumn)), data.title,
              FromQString(result->text(kSizeColumn)), data.link,
              result->sites().front().row.extras};
  data.sites = result->sites();
  return data;
}

RowData RowOf(const SiteLink& site) {
  // A single listing as a row alone, with itself as its only site.
  RowData data{site.row.title, site.row.link, site.source, site.site, site.row};
  data.sites = {site};
  return data;
}

std::vector<RowData> TabView::SelectedRows() const {
  std::vector<RowData> rows;
  for (int i = 0; i < RowCount(); ++i) {
    const ResultItem* item = AsResult(list_->topLevelItem(i));
    // Selected rows that the filter hides are left out.
    if (item == nullptr || !item->isSelected() || item->filtered_out()) continue;
    if (std::optional<RowData> row = Row(item)) rows.push_back(std::move(*row));
  }
  return rows;
}

void TabView::SelectRadio(int number) {
  if (number >= 1 && number <= static_cast<int>(radios_.size())) {
    radios_[number - 1]->setChecked(true);
  }
}

int TabView::RowCount() const { return list_->topLevelItemCount(); }

void TabView::SetFilter(search::ResultFilter filter) {
  // An equal filter changes nothing, so the rows are not walked again.
  if (filter == filter_) return;
  filter_ = std::move(filter);
  Refresh(0);
}

void TabView::Refresh(int first) {
  // A filter that matches everything needs no tester, and every row passes.
  const bool everything = filter_.MatchesEverything();
  std::optional<search::FilterTester> tester;
  if (!everything) tester.emplace(filter_);
  // From 0 the count restarts; from a later row it adds to the count already made.
  if (first == 0) shown_ = 0;
  for (int i = first; i < RowCount(); ++i) {
    ResultItem* item = AsResult(list_->topLevelItem(i));
    if (item == nullptr) continue;
    const bool passes = everything || item->Passes(*tester);
    item->SetFilteredOut(!passes);
    if (passes) ++shown_;
    // Muting is applied again on every refresh, so a link visited in an earlier run greys its rows
    // in this one.
    if (!visited_.empty() &&
        std::any_of(item->sites().begin(), item->sites().end(),
                    [this](const SiteLink& site) { return visited_.count(site.link()) != 0; })) {
      item->Mute();
    }
  }
}

std::vector<std::string> TabView::ListedSites() const {
  std::vector<std::string> sites;
  for (const Arrived& arrived : arrived_) {
    // A linear search keeps the order of first arrival and drops repeated captions.
    if (std::find(sites.begin(), sites.end(), arrived.caption) == sites.end()) {
      sites.push_back(arrived.caption);
    }
  }
  return sites;
}

void TabView::SetMerging(bool merging) {
  if (merging == merging_) return;
  merging_ = merging;
  // The setting is stored even for lists that name no site, and takes effect when named rows come.
  if (!named_sources_ || arrived_.empty()) return;
  // The rows are listed anew from arrived_, so the selection is lost.
  list_->clear();
  if (merging_) {
    ListMerged(0);
  } else {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(arrived_.size()));
    for (size_t i = 0; i < arrived_.size(); ++i) {
      // Only named lists get here, and those always have the source column.
      items.append(new ResultItem(arrived_[i].row, {LinkOf(arrived_[i])}, i, true));
    }
    list_->addTopLevelItems(items);
    Refresh(0);
  }
  const QHeaderView* header = list_->header();
  if (header->sortIndicatorSection() >= 0) {
    list_->model()->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
  }
}

void TabView::MarkVisited(const std::string& link) {
  // A session's resolutions, bounded all the same.
  constexpr size_t kMaxVisited = 10000;
  // Empty, already stored, or once 10000 links are stored: returns, and a new link is then neither
  // stored nor greyed.
  if (link.empty() || visited_.size() >= kMaxVisited || !visited_.insert(link).second) return;
  for (int i = 0; i < RowCount(); ++i) {
    ResultItem* item = AsResult(list_->topLevelItem(i));
    if (item != nullptr && item->Lists(link)) item->Mute();
  }
}

void TabView::SortBy(int column, Qt::SortOrder order) {
  QHeaderView* header = list_->header();
  // A changed indicator sorts through the header's signal; an unchanged one sends no signal, so
  // the sort is called directly here.
  if (header->sortIndicatorSection() != column || header->sortIndicatorOrder() != order) {
    header->setSortIndicator(column, order);  // sorts, through the header's signal
  } else if (column >= 0) {
    list_->model()->sort(column, order);
  }
}

void TabView::BeginRun() {
  // The filter and the visited links outlast the run; the arrived rows do not.
  list_->clear();
  arrived_.clear();
  named_sources_ = false;
  shown_ = 0;
  first_site_.reset();
  ShowSourceColumn(false);
  // KeepSortOnce covers exactly one run: the flag is cleared whichever way it was set.
  if (!keep_sort_once_) list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  keep_sort_once_ = false;
  searching_ = true;
  ShowBusy();
  placeholder_->setText(QString::fromUtf8(kSearchingText));
  placeholder_->show();
}

void TabView::EndRun(const QString& empty_text) {
  searching_ = false;
  ShowBusy();
  placeholder_->setText(empty_text);
  // The placeholder shows only when no rows are listed; rows that the filter hides all still count
  // as listed.
  placeholder_->setVisible(list_->topLevelItemCount() == 0);
}

// The column takes its width from 名称 and gives it back, so the other columns
// keep theirs.
void TabView::ShowSourceColumn(bool shown) {
  // Does nothing when the state is unchanged or the list lacks the column.
  if (shown == source_column_shown_ || list_->columnCount() <= kSourceColumn) return;
  constexpr int kWidth = 70;
  constexpr int kMinTitleWidth = 100;
  source_column_shown_ = shown;
  QTreeWidgetItem* header = list_->headerItem();
  if (shown) {
    header->setText(kSourceColumn, QString::fromUtf8("来源"));
    list_->setColumnHidden(kSourceColumn, false);
    list_->setColumnWidth(kSourceColumn, kWidth);
    // A title width of 300 becomes 230; one of 150 stops at 100, so the total grows.
    list_->setColumnWidth(kTitleColumn,
                          std::max(kMinTitleWidth, list_->columnWidth(kTitleColumn) - kWidth));
  } else {
    header->setText(kSourceColumn, QStringLiteral("."));
    // The title takes back the source column's width: 230 plus 70 gives 300 again.
    list_->setColumnWidth(kTitleColumn,
                          list_->columnWidth(kTitleColumn) + list_->columnWidth(kSourceColumn));
    list_->setColumnWidth(kSourceColumn, 0);
    list_->setColumnHidden(kSourceColumn, true);
  }
}

void TabView::SetResolving(bool resolving) {
  resolving_ = resolving;
  ShowBusy();
}

void TabView::ShowBusy() {
  // The busy cursor stays while either a search or a resolution is under way.
  if (searching_ || resolving_) {
    list_->viewport()->setCursor(Qt::BusyCursor);
  } else {
    list_->viewport()->unsetCursor();
  }
}

QString TabView::PlaceholderText() const {
  // Visibility is judged relative to the list, so the text reads the same before the window is
  // shown.
  return placeholder_->isVisibleTo(list_) ? placeholder_->text() : QString();
}

}  // namespace vellox::app
