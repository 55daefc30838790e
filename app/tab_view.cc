#include "app/tab_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string_view>

namespace vellox::app {
namespace {

constexpr char kSearchingText[] = "搜索中…";

}  // namespace

QString ToQString(const text::LocalText& text) {
  if (text.empty()) return QString();
  return QString::fromStdString(text.ToUtf8());
}

text::LocalText FromQString(const QString& text) {
  if (text.isEmpty()) return text::LocalText();
  const QByteArray utf8 = text.toUtf8();
  return text::LocalText::FromUtf8(std::string_view(utf8.constData(), utf8.size()));
}

TabView::TabView(QLineEdit* keyword, std::vector<QRadioButton*> radios, QTreeWidget* list)
    : keyword_(keyword), radios_(std::move(radios)), list_(list), placeholder_(new QLabel) {
  // The placeholder lies over the list's viewport, so it is no row and never
  // reaches the bridge's reads.
  auto* layout = new QVBoxLayout(list_->viewport());
  layout->addWidget(placeholder_);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->setForegroundRole(QPalette::PlaceholderText);
  placeholder_->hide();
}

text::LocalText TabView::KeywordText() const { return FromQString(keyword_->text()); }

void TabView::SetKeywordText(const text::LocalText& text) { keyword_->setText(ToQString(text)); }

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

void TabView::AppendRows(const std::vector<search::ResultRow>& rows) {
  if (rows.empty()) return;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const search::ResultRow& row : rows) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, ToQString(row.number));
    item->setText(1, ToQString(row.title));
    item->setText(2, ToQString(row.size));
    item->setText(3, ToQString(row.link));
    items.append(item);
  }
  // One insertion for the whole outcome: the view lays itself out once.
  list_->addTopLevelItems(items);
  placeholder_->hide();
}

text::LocalText TabView::CellText(int row, int column) const {
  if (row < 0 || row >= list_->topLevelItemCount()) return text::LocalText();
  if (column < 0 || column >= list_->columnCount()) return text::LocalText();
  return FromQString(list_->topLevelItem(row)->text(column));
}

int TabView::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return -1;
  return list_->indexOfTopLevelItem(selected.first());
}

void TabView::BeginRun() {
  list_->clear();
  searching_ = true;
  list_->viewport()->setCursor(Qt::BusyCursor);
  placeholder_->setText(QString::fromUtf8(kSearchingText));
  placeholder_->show();
}

void TabView::EndRun(const QString& empty_text) {
  searching_ = false;
  list_->viewport()->unsetCursor();
  placeholder_->setText(empty_text);
  placeholder_->setVisible(list_->topLevelItemCount() == 0);
}

QString TabView::PlaceholderText() const {
  return placeholder_->isVisibleTo(list_) ? placeholder_->text() : QString();
}

}  // namespace vellox::app
