#pragma once
// One working tab's widgets, and the operations the window performs on them:
// keyword, radio buttons, result list. Each row of the list keeps the site or
// mode whose outcome listed it and the place it arrived in; a click on a
// column header sorts the rows, and a new run shows them in arrival order
// again. A filter hides the rows it does not pass (they stay in the list); an
// all-sites list may show the rows that name one torrent as one row. GUI
// thread only; texts cross the Qt edge here (UTF-8 <-> QString).

#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "search/result_filter.h"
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

// One site's listing of a row: what an action on that site's row reads.
struct SiteLink {
  search::Source source = search::Source::kSite1;
  // The definition id of the site ("" when its outcome named none: the
  // built-in one of `source`), and its name as the source column shows it.
  std::string site;
  std::string caption;
  // The row as the site listed it, optional fields included.
  search::ResultRow row;

  const std::string& link() const { return row.link; }
  friend bool operator==(const SiteLink&, const SiteLink&) = default;
};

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
  // Every site that listed it, this one first: more than one for a merged row.
  std::vector<SiteLink> sites = {};
};

// One site's listing as a row of its own, as that site's action reads it.
RowData RowOf(const SiteLink& site);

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
  // list shows once it holds rows of two sites and `name_source` is given;
  // such a list shows the rows of one torrent as one row while merging.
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

  // The selected rows that are shown, in list order.
  std::vector<RowData> SelectedRows() const;
  // Selects the radio button `number`, from 1; others are ignored.
  void SelectRadio(int number);

  // Hides the rows that do not pass `filter`, now and as rows arrive, until
  // another filter is set. The filter outlives runs.
  void SetFilter(search::ResultFilter filter);
  const search::ResultFilter& filter() const { return filter_; }
  // Rows shown and rows listed.
  search::ShownCount Counts() const { return {shown_, static_cast<size_t>(RowCount())}; }
  // The sites whose rows the list holds, by the names the source column and
  // the filter give them, in the order their first rows came.
  std::vector<std::string> ListedSites() const;

  // Whether a list that names each row's site shows the rows of one torrent
  // as one row (search/result_merge.h); on from the start. Switching lists the
  // run's rows anew.
  void SetMerging(bool merging);
  bool Merging() const { return merging_; }

  // A row that was resolved this session (copied or opened): drawn muted, in
  // this run and any later one that lists the link again.
  void MarkVisited(const std::string& link);
  bool Visited(const std::string& link) const { return visited_.count(link) != 0; }

  // A command starts a run: the list empties, shows that it is searching and
  // forgets its sort order (but for the first run after KeepSortOnce).
  void BeginRun();
  // The next run keeps the header's sort order: one restored at start.
  void KeepSortOnce() { keep_sort_once_ = true; }
  // The tab's newest run has ended; an empty list then shows `empty_text`.
  void EndRun(const QString& empty_text);
  bool Searching() const { return searching_; }
  // Whether a double-click on one of the rows is being resolved.
  void SetResolving(bool resolving);
  bool Resolving() const { return resolving_; }
  // The text over the empty list ("" when none is shown).
  QString PlaceholderText() const;

 private:
  // A row as it came, kept while its run lasts so that the list can be built
  // anew, merged or not.
  struct Arrived {
    search::ResultRow row;
    search::Source source;
    std::string site;
    std::string caption;  // as shown
  };

  static SiteLink LinkOf(const Arrived& arrived);
  void ShowBusy();
  void ShowSourceColumn(bool shown);
  int RowCount() const;
  // The run's rows merged into the list, of which the first `before` were
  // listed already: their items stay where they can, and so do the selection
  // and the scroll.
  void ListMerged(size_t before);
  // Filters and mutes the items from `first` on.
  void Refresh(int first);

  QLineEdit* keyword_;
  std::vector<QRadioButton*> radios_;
  QTreeWidget* list_;
  QLabel* placeholder_;
  bool searching_ = false;
  bool resolving_ = false;
  // The site of the run's first rows, and whether rows of another came since.
  std::optional<std::string> first_site_;
  bool source_column_shown_ = false;
  std::vector<Arrived> arrived_;
  // The run's rows carry their site's name: an all-sites list.
  bool named_sources_ = false;
  bool merging_ = true;
  bool keep_sort_once_ = false;
  search::ResultFilter filter_;
  size_t shown_ = 0;
  std::set<std::string, std::less<>> visited_;
};

}  // namespace vellox::app
