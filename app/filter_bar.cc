/*
 * Builds a one-line bar holding a filter box and a site menu button, and puts it inside a result
 * list's header by replacing that header with one that reserves room at its top. Filter() parses
 * the box's text and narrows the result to the ticked sites. The signal changed fires when the box
 * text changes, when a site is ticked or unticked, and when a new set of sites alters the filter.
 * Escape in the box clears it through the event filter, and Ctrl+F within the scope focuses the
 * box.
 */
#include "app/filter_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>

#include "app/tab_view.h"

namespace vellox::app {
namespace {

// A list header with the bar above its sections: the tree view gives the
// header the height it asks for, and the sections are drawn below the bar.
class BarHeader : public QHeaderView {
 public:
  BarHeader(QWidget* bar, QHeaderView* designed)
      : QHeaderView(Qt::Horizontal, designed->parentWidget()), bar_(bar) {
    // Reparented, the bar is drawn in the header's coordinates and is deleted along with the
    // header.
    bar_->setParent(this);
    setStretchLastSection(designed->stretchLastSection());
    setSectionsMovable(designed->sectionsMovable());
    setSectionsClickable(designed->sectionsClickable());
    setDefaultAlignment(designed->defaultAlignment());
    // Shifting the viewport down by the bar's height draws the sections below the bar, and the
    // sizeHint below adds the same height so the tree view makes room for it.
    setViewportMargins(0, BarHeight(), 0, 0);
  }

  QSize sizeHint() const override {
    QSize size = QHeaderView::sizeHint();
    size.rheight() += BarHeight();
    return size;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QHeaderView::resizeEvent(event);
    // The bar follows the header's width; its height is read again from its own size hint each
    // time.
    bar_->setGeometry(0, 0, width(), BarHeight());
  }

 private:
  int BarHeight() const { return bar_->sizeHint().height(); }

  QWidget* bar_;
};

}  // namespace

// The list is the parent, so the bar's logic is deleted along with the list.
FilterBar::FilterBar(QTreeWidget* list, const QString& box_name, QWidget* scope) : QObject(list) {
  auto* bar = new QWidget;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(4);
  box_ = new QLineEdit(bar);
  box_->setObjectName(box_name);
  box_->setPlaceholderText(QString::fromUtf8("过滤结果"));
  box_->setClearButtonEnabled(true);
  box_->setToolTip(QString::fromUtf8(
      "词语都须出现在名称里；-词语 排除；\"几个词\" 整句；>1GB <10GB 大小范围 (Ctrl+F，Esc 清除)"));
  box_->installEventFilter(this);
  layout->addWidget(box_, 1);
  sites_button_ = new QToolButton(bar);
  sites_button_->setText(QString::fromUtf8("来源 ▾"));
  sites_button_->setToolTip(QString::fromUtf8("显示哪些站点的结果"));
  sites_button_->setPopupMode(QToolButton::InstantPopup);
  // The arrow is in the text: the style's own indicator would crowd it.
  sites_button_->setStyleSheet(
      QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  sites_menu_ = new QMenu(sites_button_);
  sites_button_->setMenu(sites_menu_);
  sites_button_->hide();
  layout->addWidget(sites_button_);

  // The bar takes the designed header's place; the old header goes with it.
  list->setHeader(new BarHeader(bar, list->header()));

  connect(box_, &QLineEdit::textChanged, this, &FilterBar::changed);
  auto* find = new QShortcut(QKeySequence::Find, scope);
  find->setContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QShortcut::activated, this, [this] {
    box_->setFocus(Qt::ShortcutFocusReason);
    box_->selectAll();
  });
}

QString FilterBar::Text() const { return box_->text(); }

void FilterBar::SetText(const QString& text) { box_->setText(text); }

search::ResultFilter FilterBar::Filter() const {
  search::ResultFilter filter = search::ParseResultFilter(FromQString(box_->text()));
  // With fewer than two sites the menu is hidden and no site restriction applies. Example: sites_
  // {a,b,c} with b unticked gives shown {a,c}, which is smaller than sites_, so filter.sites
  // becomes {a,c}. With nothing unticked, filter.sites stays as the parser left it.
  if (sites_.size() >= 2) {
    std::set<std::string, std::less<>> shown;
    for (const std::string& site : sites_) {
      if (unticked_.count(site) == 0) shown.insert(site);
    }
    if (shown.size() != sites_.size()) filter.sites = std::move(shown);
  }
  return filter;
}

void FilterBar::SetSites(const std::vector<std::string>& sites) {
  // The same list again leaves the menu and its tick states untouched.
  if (sites == sites_) return;
  // This snapshot makes changed fire only when the filter really differs, for example when a site
  // the user unticked comes back.
  const search::ResultFilter before = Filter();
  sites_ = sites;
  sites_menu_->clear();
  for (const std::string& site : sites_) {
    QAction* action = sites_menu_->addAction(ToQString(site));
    action->setCheckable(true);
    // The check is set before the toggled connection, so building the menu emits nothing.
    action->setChecked(unticked_.count(site) == 0);
    connect(action, &QAction::toggled, this, [this, site](bool shown) { ShowSite(site, shown); });
  }
  sites_button_->setVisible(sites_.size() >= 2);
  if (Filter() != before) emit changed();
}

void FilterBar::ShowSite(const std::string& site, bool shown) {
  // Entries stay in unticked_ after their site leaves the list, which keeps a returning site
  // unticked. Ticking an already ticked site changes nothing and emits nothing. When called
  // directly, setChecked below re-enters through toggled, finds the set already updated, and stays
  // silent, so changed fires once.
  const bool changed_now = shown ? unticked_.erase(site) != 0 : unticked_.insert(site).second;
  for (QAction* action : sites_menu_->actions()) {
    if (FromQString(action->text()) == site && action->isChecked() != shown) {
      action->setChecked(shown);
    }
  }
  if (changed_now) emit changed();
}

bool FilterBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    box_->clear();
    // Returning true consumes Escape, so the key goes no further than the box.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vellox::app
