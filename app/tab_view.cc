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
#include <charconv>
#include <string_view>

#include "search/size_text.h"

namespace vellox::app {
namespace {

constexpr char kSearchingText[] = "搜索中…";

// Titles are Chinese: ordered as a Chinese reader expects, with numbers inside
// them ("第2集" before "第10集") read as numbers.
const QCollator& TitleCollator() {
  static const QCollator collator = [] {
    QCollator c(QLocale(QLocale::Chinese, QLocale::China));
    c.setNumericMode(true);
    return c;
  }();
  return collator;
}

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
  if (a_has_key != b_has_key) return a_has_key;
  if (a_has_key && compare != 0) return ascending ? compare < 0 : compare > 0;
  return a_arrival < b_arrival;
}

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A result row: its texts, the site or mode that listed it, the place it
// arrived in, and its sort keys (the title's collation key made on the first
// sort by title).
class ResultItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;

  ResultItem(const search::ResultRow& row, search::Source source, const std::string& site,
             const QString& caption, std::uint64_t arrival, bool has_source_column)
      : QTreeWidgetItem(kType),
        source_(source),
        site_(site),
        extras_(row.extras),
        arrival_(arrival),
        number_(NumberOf(row.number)),
        bytes_(search::SizeInBytes(row.size)) {
    setText(kNumberColumn, ToQString(row.number));
    setText(kTitleColumn, ToQString(row.title));
    setText(kSizeColumn, ToQString(row.size));
    setText(kLinkColumn, ToQString(row.link));
    if (has_source_column) setText(kSourceColumn, caption);
  }

  search::Source source() const { return source_; }
  const std::string& site() const { return site_; }
  const std::vector<std::pair<std::string, std::string>>& extras() const { return extras_; }

  // Qt sorts ascending by a < b and descending by b < a; both are turned into
  // "which comes first" for the direction the header shows.
  bool operator<(const QTreeWidgetItem& other_item) const override {
    if (other_item.type() != kType) return QTreeWidgetItem::operator<(other_item);
    const auto& other = static_cast<const ResultItem&>(other_item);
    // The list sorts by what its header shows (TabView sets it before sorting).
    const QTreeWidget* tree = treeWidget();
    const int column = tree != nullptr ? tree->header()->sortIndicatorSection() : kNumberColumn;
    const bool ascending =
        tree == nullptr || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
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
      case kTitleColumn:
        return ComesFirst(!text(column).isEmpty(), !other.text(column).isEmpty(),
                          TitleKey().compare(other.TitleKey()), ascending, arrival_,
                          other.arrival_);
      default:
        return ComesFirst(!text(column).isEmpty(), !other.text(column).isEmpty(),
                          TitleCollator().compare(text(column), other.text(column)), ascending,
                          arrival_, other.arrival_);
    }
  }

  const QCollatorSortKey& TitleKey() const {
    if (!title_key_) title_key_.emplace(TitleCollator().sortKey(text(kTitleColumn)));
    return *title_key_;
  }

  search::Source source_;
  std::string site_;
  std::vector<std::pair<std::string, std::string>> extras_;
  std::uint64_t arrival_;
  std::optional<std::int64_t> number_;
  std::optional<double> bytes_;
  mutable std::optional<QCollatorSortKey> title_key_;
};

// A tooltip with a cell's whole text, only where the cell cuts it short.
class WholeTextTips : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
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
    if (cell.fontMetrics.horizontalAdvance(cell.text) + 2 * (margin + 1) > text_area.width()) {
      QToolTip::showText(event->globalPos(), cell.text, view->viewport(), option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
};

}  // namespace

QString ToQString(const std::string& text) {
  if (text.empty()) return QString();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) {
  if (text.isEmpty()) return std::string();
  const QByteArray utf8 = text.toUtf8();
  return text::BytesAsText(std::string_view(utf8.constData(), utf8.size()));
}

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

  list_->setItemDelegate(new WholeTextTips(list_));
  // The list sorts itself only when asked: rows that arrive while it is
  // unsorted keep their order.
  list_->setSortingEnabled(false);
  QHeaderView* header = list_->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  QObject::connect(header, &QHeaderView::sortIndicatorChanged, list_,
                   [this](int column, Qt::SortOrder order) {
                     if (column >= 0) list_->model()->sort(column, order);
                   });
}

std::string TabView::KeywordText() const { return FromQString(keyword_->text()); }

void TabView::SetKeywordText(const std::string& text) { keyword_->setText(ToQString(text)); }

bool TabView::RadioSelected(int number) const {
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
  if (rows.empty()) return;
  const bool has_source_column = list_->columnCount() > kSourceColumn;
  const QString shown_caption =
      ToQString(caption.empty() ? search::SourceCaption(source) : caption);
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const search::ResultRow& row : rows) {
    items.append(new ResultItem(row, source, site, shown_caption, arrivals_++, has_source_column));
  }
  // Sites told apart by id; rows of a routine that names none, by their source.
  const std::string key = site.empty() ? search::SourceCaption(source) : site;
  if (!first_site_) first_site_ = key;
  if (name_source && has_source_column && *first_site_ != key) ShowSourceColumn(true);
  // One insertion for the whole outcome: the view lays itself out once.
  list_->addTopLevelItems(items);
  placeholder_->hide();
  const QHeaderView* header = list_->header();
  if (header->sortIndicatorSection() >= 0) {
    list_->model()->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
  }
}

std::string TabView::CellText(int row, int column) const {
  if (row < 0 || row >= list_->topLevelItemCount()) return std::string();
  if (column < 0 || column >= list_->columnCount()) return std::string();
  return FromQString(list_->topLevelItem(row)->text(column));
}

int TabView::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return -1;
  return list_->indexOfTopLevelItem(selected.first());
}

std::optional<RowData> TabView::Row(const QTreeWidgetItem* item) const {
  if (item == nullptr) {
    const int row = SelectedRow();
    if (row < 0) return std::nullopt;
    item = list_->topLevelItem(row);
  }
  if (item->type() != ResultItem::kType || item->treeWidget() != list_) return std::nullopt;
  const auto* result = static_cast<const ResultItem*>(item);
  RowData data{FromQString(result->text(kTitleColumn)), FromQString(result->text(kLinkColumn)),
               result->source(), result->site()};
  data.row = {FromQString(result->text(kNumberColumn)), data.title,
              FromQString(result->text(kSizeColumn)), data.link, result->extras()};
  return data;
}

void TabView::SortBy(int column, Qt::SortOrder order) {
  QHeaderView* header = list_->header();
  if (header->sortIndicatorSection() != column || header->sortIndicatorOrder() != order) {
    header->setSortIndicator(column, order);  // sorts, through the header's signal
  } else if (column >= 0) {
    list_->model()->sort(column, order);
  }
}

void TabView::BeginRun() {
  list_->clear();
  arrivals_ = 0;
  first_site_.reset();
  ShowSourceColumn(false);
  list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  searching_ = true;
  ShowBusy();
  placeholder_->setText(QString::fromUtf8(kSearchingText));
  placeholder_->show();
}

void TabView::EndRun(const QString& empty_text) {
  searching_ = false;
  ShowBusy();
  placeholder_->setText(empty_text);
  placeholder_->setVisible(list_->topLevelItemCount() == 0);
}

// The column takes its width from 名称 and gives it back, so the other columns
// keep theirs.
void TabView::ShowSourceColumn(bool shown) {
  if (shown == source_column_shown_ || list_->columnCount() <= kSourceColumn) return;
  constexpr int kWidth = 70;
  constexpr int kMinTitleWidth = 100;
  source_column_shown_ = shown;
  QTreeWidgetItem* header = list_->headerItem();
  if (shown) {
    header->setText(kSourceColumn, QString::fromUtf8("来源"));
    list_->setColumnHidden(kSourceColumn, false);
    list_->setColumnWidth(kSourceColumn, kWidth);
    list_->setColumnWidth(kTitleColumn,
                          std::max(kMinTitleWidth, list_->columnWidth(kTitleColumn) - kWidth));
  } else {
    header->setText(kSourceColumn, QStringLiteral("."));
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
  if (searching_ || resolving_) {
    list_->viewport()->setCursor(Qt::BusyCursor);
  } else {
    list_->viewport()->unsetCursor();
  }
}

QString TabView::PlaceholderText() const {
  return placeholder_->isVisibleTo(list_) ? placeholder_->text() : QString();
}

}  // namespace vellox::app
