/*
 * Keeps a newest-first list of keywords and mirrors it into a string model that the box's
 * completer offers while the user types. Add and Clear push each change to the model and emit
 * changed; SetEntries fills the list silently. The box's context menu is the standard one plus a
 * clear-history action.
 */
#include "app/keyword_history.h"

#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QStringListModel>

namespace vellox::app {

KeywordHistory::KeywordHistory(QLineEdit* box)
    : QObject(box), box_(box), model_(new QStringListModel(this)) {
  completer_ = new QCompleter(model_, this);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  // A keyword is offered when the typed text appears anywhere in it, ignoring case.
  completer_->setFilterMode(Qt::MatchContains);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  box_->setCompleter(completer_);
  box_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(box_, &QLineEdit::customContextMenuRequested, this, &KeywordHistory::ShowMenu);
}

void KeywordHistory::Add(const QString& keyword) {
  const QString trimmed = keyword.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > kMaxKeywordChars) return;
  // Repeating the newest keyword changes nothing and emits nothing.
  if (!entries_.isEmpty() && entries_.first() == trimmed) return;
  entries_.removeAll(trimmed);
  // Example: [b, a, c] with Add("a") becomes [a, b, c]; an earlier copy is moved, never
  // duplicated.
  entries_.prepend(trimmed);
  while (entries_.size() > kMaxKeywords) entries_.removeLast();
  model_->setStringList(entries_);
  emit changed();
}

void KeywordHistory::Clear() {
  if (entries_.isEmpty()) return;
  entries_.clear();
  model_->setStringList(entries_);
  emit changed();
}

void KeywordHistory::SetEntries(const QStringList& entries) {
  entries_.clear();
  for (const QString& entry : entries) {
    const QString trimmed = entry.trimmed();
    // Empty, overlong and repeated entries are dropped, keeping the first occurrence and its
    // order.
    if (trimmed.isEmpty() || trimmed.size() > kMaxKeywordChars || entries_.contains(trimmed)) {
      continue;
    }
    entries_.append(trimmed);
    if (entries_.size() == kMaxKeywords) break;
  }
  model_->setStringList(entries_);
}

void KeywordHistory::ShowMenu(const QPoint& at) {
  QMenu* menu = box_->createStandardContextMenu();
  // popup does not block, so the menu deletes itself once it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSeparator();
  menu->addAction(QString::fromUtf8("清除历史"), this, &KeywordHistory::Clear)
      ->setEnabled(!entries_.isEmpty());
  menu->popup(box_->mapToGlobal(at));
}

}  // namespace vellox::app
