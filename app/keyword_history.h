#pragma once
// A keyword box's history: the keywords searched, newest first, at most
// kMaxKeywords, offered by a completer as the user types, and a "清除历史"
// action in the box's context menu. GUI thread only.

#include <QObject>
#include <QStringList>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace vellox::app {

inline constexpr int kMaxKeywords = 100;
// A longer keyword is not kept: history is for what people type.
inline constexpr int kMaxKeywordChars = 256;

class KeywordHistory : public QObject {
  Q_OBJECT

 public:
  explicit KeywordHistory(QLineEdit* box);

  // Puts `keyword` (trimmed) first; an empty one changes nothing.
  void Add(const QString& keyword);
  void Clear();
  QStringList Entries() const { return entries_; }
  // Replaces the history, as read back from the settings (bounded again).
  void SetEntries(const QStringList& entries);
  QCompleter* completer() const { return completer_; }

 signals:
  void changed();

 private:
  void ShowMenu(const QPoint& at);

  QLineEdit* box_;
  QStringList entries_;
  QStringListModel* model_;
  QCompleter* completer_;
};

}  // namespace vellox::app
