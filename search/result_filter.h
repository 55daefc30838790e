#pragma once
// The filter box over a result list: the text a user types, read once into a
// ResultFilter value, and the test of each row against it. Plain values and
// pure functions, safe on any thread; a FilterTester belongs to one thread.
//
// The text, terms separated by blanks (ASCII or full-width):
//   word             the title holds it
//   -word            the title does not hold it
//   "two words"      the title holds the phrase (“two words” too);
//                    -"two words" excludes it; an unclosed quote runs to the end
//   >1GB  <=10.5 gb  the size lies above / at most ...; also >= and <; units B,
//                    KB, MB, GB, TB in any case, a blank before the unit or
//                    none, 1 KB = 1024 B as a row's 大小 is read
// Titles are compared with case and width folded (title_fold.h), so "ＡＢＣ"
// finds "abc" and "abc" finds "ＡＢＣ". A size term still being typed (">",
// ">1", ">1 g" at the end) has no effect yet, nor has a lone "-".

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/result_view.h"
#include "search/term_matcher.h"

namespace vellox::search {

// Filter text beyond this is cut (at a UTF-8 character boundary) before it is
// read: a filter box is a line, not a document.
inline constexpr size_t kMaxFilterTextBytes = 1024;
// Terms (words, exclusions, phrases, size bounds) after this many are ignored,
// so one keystroke's work over a list stays bounded.
inline constexpr int kMaxFilterTerms = 32;

struct SizeBound {
  double bytes = 0;
  bool inclusive = false;  // >= or <=

  friend bool operator==(const SizeBound&, const SizeBound&) = default;
};

struct ResultFilter {
  std::vector<std::string> words;     // folded; each one occurs in the title
  std::vector<std::string> excluded;  // folded; none occurs in the title
  // A row whose size is unknown fails either bound. Several bounds on one
  // side keep the tightest.
  std::optional<SizeBound> min_size;
  std::optional<SizeBound> max_size;
  // The sites whose rows are shown, by site id; none: every site. The caller
  // sets it (the site choice over an all-sites list); typed text never does.
  std::optional<std::set<std::string, std::less<>>> sites;

  // Whether every row passes: no term and no site choice.
  bool MatchesEverything() const;

  friend bool operator==(const ResultFilter&, const ResultFilter&) = default;
};

// Reads the typed filter text (UTF-8). An empty or blank text gives the filter
// that matches every row.
ResultFilter ParseResultFilter(std::string_view text);

// A filter made ready to test many rows: its words compiled into one matcher
// (term_matcher.h) and a buffer for folded titles. Refers to `filter`, which
// must outlive it; one per thread.
class FilterTester {
 public:
  explicit FilterTester(const ResultFilter& filter);

  bool Passes(const ResultView& row);
  // The parts of a row's test, for rows that are not a ResultView (a merged
  // row with several sites): the site choice, and the title and size terms.
  bool ShowsSite(std::string_view site) const;
  bool TitleAndSizePass(std::string_view title, std::string_view size);

 private:
  const ResultFilter& filter_;
  TermMatcher words_;
  std::string folded_;
};

// One row's test and its parts; for many rows, keep one FilterTester.
bool Matches(const ResultFilter& filter, const ResultView& row);
bool ShowsSite(const ResultFilter& filter, std::string_view site);
bool MatchesTitleAndSize(const ResultFilter& filter, std::string_view title, std::string_view size);

// The numbers of "显示 12 / 57 条": rows that pass, rows in the list.
struct ShownCount {
  size_t shown = 0;
  size_t total = 0;

  friend bool operator==(const ShownCount&, const ShownCount&) = default;
};
ShownCount CountShown(const ResultFilter& filter, std::span<const ResultView> rows);

// The positions in `rows` of the rows that pass, in list order.
std::vector<size_t> ShownRows(const ResultFilter& filter, std::span<const ResultView> rows);

}  // namespace vellox::search
