#pragma once
// The filter box over a result list: a thin bar along the top of the list's
// header, inside the list's own frame, so that no control of the form moves.
// It holds the box ("过滤结果"; Ctrl+F anywhere on the tab puts the focus in
// it, Escape in it clears it) and, while the list holds rows of several sites,
// a menu of the sites whose rows are shown. What the user types is read by
// search/result_filter.h. GUI thread only.

#include <QObject>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "search/result_filter.h"

class QLineEdit;
class QMenu;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace vellox::app {

class FilterBar : public QObject {
  Q_OBJECT

 public:
  // Puts the bar into `list`'s header; the box is named `box_name`. Ctrl+F
  // works within `scope` (the list's tab page).
  FilterBar(QTreeWidget* list, const QString& box_name, QWidget* scope);

  QLineEdit* box() const { return box_; }
  QToolButton* sites_button() const { return sites_button_; }
  QString Text() const;
  void SetText(const QString& text);

  // The filter the box and the site menu make now.
  search::ResultFilter Filter() const;

  // The sites the list holds rows of, by the names the filter knows them by;
  // the menu shows while there are two or more. A site the user unticked
  // stays unticked when it comes again.
  void SetSites(const std::vector<std::string>& sites);
  // Ticks or unticks a site of the menu, as a click on it does.
  void ShowSite(const std::string& site, bool shown);

 signals:
  // The filter has changed.
  void changed();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;

  QLineEdit* box_;
  QToolButton* sites_button_;
  QMenu* sites_menu_;
  std::vector<std::string> sites_;
  std::set<std::string, std::less<>> unticked_;
};

}  // namespace vellox::app
