#pragma once
// One working tab's widgets, and the operations the window performs on them:
// keyword, radio buttons, result list. Each row of the list keeps the site or
// mode whose outcome listed it and the place it arrived in; a click on a
// column header sorts the rows, and a new run shows them in arrival order
// again. GUI thread only; texts cross the Qt edge here (UTF-8 <-> QString).

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "search/search_request.h"
#include "text/utf8_text.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vellox::app {

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

// The result list's columns.
inline constexpr int kNumberColumn = 0;
inline constexpr int kTitleColumn = 1;
inline constexpr int kSizeColumn = 2;
inline constexpr int kLinkColumn = 3;
// The film list's fifth column: the site that listed a row, shown while the
// list holds rows of several sites.
inline constexpr int kSourceColumn = 4;

// What a row holds, read at once, so that an action on it outlives the item.
struct RowData {
  std::string title;
  std::string link;
  // The site or mode whose outcome listed the row.
  search::Source source = search::Source::kSite1;
  // The definition id of the site that listed it ("" when its outcome named
  // none: the built-in one of `source`).
  std::string site{};
  // The row as the site listed it, optional fields included: what the
  // site's detail rule reads.
  search::ResultRow row{};
};

class TabView {
 public:
  // `radios` in the order the window numbers them, from 1.
  TabView(QLineEdit* keyword, std::vector<QRadioButton*> radios, QTreeWidget* list);

  std::string KeywordText() const;
  void SetKeywordText(const std::string& text);
  bool RadioSelected(int number) const;
  // The number of the selected radio button, from 1; 0 when none is.
  int SelectedRadio() const;

  // Appends one list item per row, columns 0..3, each listed by `source` (and
  // the site `site`, captioned `caption`: "" for the built-in one of
  // `source`), in one insertion. A sorted list stays sorted: the new rows take
  // their places. Each row names its site in the source column, which the
  // list shows once it holds rows of two sites and `name_source` is given.
  void AppendRows(const std::vector<search::ResultRow>& rows, search::Source source,
                  bool name_source = false, const std::string& site = {},
                  const std::string& caption = {});
  // Whether the source column is shown.
  bool SourceColumnShown() const { return source_column_shown_; }
  // A row or column that does not exist reads empty. Rows are counted as the
  // list shows them.
  std::string CellText(int row, int column) const;
  int SelectedRow() const;
  // The row of `item`, or of the selected row when `item` is null; none when
  // there is no such row in this list.
  std::optional<RowData> Row(const QTreeWidgetItem* item = nullptr) const;

  // Sorts by `column` in `order`, as a click on the column's header does.
  void SortBy(int column, Qt::SortOrder order);

  // A command starts a run: the list empties, shows that it is searching and
  // forgets its sort order.
  void BeginRun();
  // The tab's newest run has ended; an empty list then shows `empty_text`.
  void EndRun(const QString& empty_text);
  bool Searching() const { return searching_; }
  // Whether a double-click on one of the rows is being resolved.
  void SetResolving(bool resolving);
  bool Resolving() const { return resolving_; }
  // The text over the empty list ("" when none is shown).
  QString PlaceholderText() const;

 private:
  void ShowBusy();
  void ShowSourceColumn(bool shown);

  QLineEdit* keyword_;
  std::vector<QRadioButton*> radios_;
  QTreeWidget* list_;
  QLabel* placeholder_;
  bool searching_ = false;
  bool resolving_ = false;
  // How many rows the run has brought so far: each new row's place.
  std::uint64_t arrivals_ = 0;
  // The site of the run's first rows, and whether rows of another came since.
  std::optional<std::string> first_site_;
  bool source_column_shown_ = false;
};

}  // namespace vellox::app
