/*
 * Parses the text typed into a result filter into words to require, words to exclude and byte
 * bounds on size, then tests rows against it. ParseResultFilter width- and case-folds a bounded
 * prefix and hands it to FilterParser, which reads at most kMaxFilterTerms terms. FilterTester
 * checks the site, then the size through SizeInBytes, then the folded title against a word matcher
 * built once per tester, reusing one folded buffer across rows. CountShown and ShownRows each run
 * one tester over a span of rows.
 */
#include "search/result_filter.h"

#include <utility>

#include "search/size_text.h"
#include "search/title_fold.h"

namespace vellox::search {
namespace {

// Each mark is three bytes in UTF-8, hence QuoteAt's length 3.
constexpr std::string_view kOpeningQuote = "\u201C";  // “
constexpr std::string_view kClosingQuote = "\u201D";  // ”

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigitOrPoint(char c) { return (c >= '0' && c <= '9') || c == '.'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only lower-case spellings match, so "GB" is a unit only once the text is case-folded.
bool IsUnit(std::string_view letters) {
  return letters == "b" || letters == "kb" || letters == "mb" || letters == "gb" || letters == "tb";
}

// A lone unit letter, which typing may still complete into a unit.
bool IsUnitStart(std::string_view letters) {
  return letters == "k" || letters == "m" || letters == "g" || letters == "t";
}

// Reads folded filter text term by term into a ResultFilter.
class FilterParser {
 public:
  explicit FilterParser(std::string_view folded) : s_(folded) {}

  // The loop ends at the term cap or the end of the text; whatever follows the cap is ignored.
  ResultFilter Parse() && {
    while (terms_ < kMaxFilterTerms) {
      SkipBlanks();
      if (pos_ >= s_.size()) break;
      const char c = s_[pos_];
      if (c == '>' || c == '<') {
        // A bound counts as a term only when AddBound takes it.
        ReadSizeBound();
        continue;
      }
      bool exclude = false;
      if (c == '-') {
        exclude = true;
        ++pos_;
        // A '-' before a blank or the end is dropped and not counted.
        if (pos_ >= s_.size() || IsBlank(s_[pos_])) continue;  // a lone "-"
      }
      // A quote right after '-' excludes the whole phrase: -"a b" excludes "a b".
      const std::string_view piece = QuoteAt(pos_) != 0 ? ReadPhrase() : ReadWord();
      // An empty or blank-only phrase such as "" or " " is dropped and not counted.
      if (piece.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) continue;
      (exclude ? filter_.excluded : filter_.words).emplace_back(piece);
      ++terms_;
    }
    return std::move(filter_);
  }

 private:
  // The length of the quote mark at `at`: '"' (a typed ＂ is folded to it
  // already), “ or ”; 0 for none.
  size_t QuoteAt(size_t at) const {
    // Precondition: at < s_.size(), which every caller checks first.
    if (s_[at] == '"') return 1;
    const std::string_view rest = s_.substr(at);
    // Any of the three marks opens or closes, so “a”, ”a“ and "a” all read the phrase a.
    if (rest.starts_with(kOpeningQuote) || rest.starts_with(kClosingQuote)) return 3;
    return 0;
  }

  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }

  void SkipToBlank() {
    while (pos_ < s_.size() && !IsBlank(s_[pos_])) ++pos_;
  }

  std::string_view ReadWord() {
    const size_t start = pos_;
    SkipToBlank();
    return s_.substr(start, pos_ - start);
  }

  // From an opening quote to the next quote mark or the end of the text.
  std::string_view ReadPhrase() {
    pos_ += QuoteAt(pos_);
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      if (const size_t quote = QuoteAt(pos_); quote != 0) {
        const std::string_view phrase = s_.substr(start, pos_ - start);
        pos_ += quote;
        return phrase;
      }
      ++pos_;
    }
    // An unclosed quote runs to the end of the text.
    return s_.substr(start);
  }

  // ">" or "<", "=" or none, blanks or none, a number, blanks or none, a unit.
  void ReadSizeBound() {
    const bool lower = s_[pos_] == '>';
    ++pos_;
    bool inclusive = false;
    if (pos_ < s_.size() && s_[pos_] == '=') {
      inclusive = true;
      ++pos_;
    }
    const size_t operator_end = pos_;
    SkipBlanks();
    const size_t number_start = pos_;
    while (pos_ < s_.size() && IsDigitOrPoint(s_[pos_])) ++pos_;
    if (pos_ == number_start) {
      // ">" alone or ">abc": no size; a word after "> " is read on its own.
      pos_ = operator_end;
      SkipToBlank();
      return;
    }
    const size_t number_end = pos_;
    size_t unit_start = pos_;
    while (unit_start < s_.size() && IsBlank(s_[unit_start])) ++unit_start;
    size_t unit_end = unit_start;
    while (unit_end < s_.size() && IsAsciiLetter(s_[unit_end])) ++unit_end;
    const std::string_view unit = s_.substr(unit_start, unit_end - unit_start);
    // A unit ends at the end, a blank or another operator, so ">1gb<2gb" reads as two bounds.
    const bool unit_closed = unit_end == s_.size() || IsBlank(s_[unit_end]) ||
                             s_[unit_end] == '<' || s_[unit_end] == '>';

    if (IsUnit(unit) && unit_closed) {
      pos_ = unit_end;
      // The number, any blanks and the unit go to SizeInBytes together; when it yields nothing the
      // bound is dropped and no term is counted.
      const std::optional<double> bytes =
          SizeInBytes(s_.substr(number_start, unit_end - number_start));
      if (bytes) AddBound(lower, SizeBound{*bytes, inclusive});
      return;
    }
    // Neither case adds a bound nor counts a term.
    if (unit_end == s_.size() && (unit.empty() || IsUnitStart(unit))) {
      // Still being typed: ">1", ">1 g".
      pos_ = unit_end;
      return;
    }
    if (unit_start == number_end && !unit.empty()) {
      // Letters glued to the number that name no unit (">1gbs"): no size.
      SkipToBlank();
      return;
    }
    // A number without a unit before another term: the number alone is no
    // size, and the term after it is read on its own.
    pos_ = number_end;
    SkipToBlank();
  }

  void AddBound(bool lower, SizeBound bound) {
    // Each side keeps one bound.
    std::optional<SizeBound>& slot = lower ? filter_.min_size : filter_.max_size;
    // Every bound taken counts as a term, even one that is looser and discarded.
    ++terms_;
    if (!slot) {
      slot = bound;
      return;
    }
    const bool tighter = lower ? bound.bytes > slot->bytes : bound.bytes < slot->bytes;
    // The tighter bound wins; at equal bytes the exclusive one does, so ">=1gb >1gb" keeps >1gb
    // and ">1gb >2gb" keeps >2gb.
    if (tighter || (bound.bytes == slot->bytes && !bound.inclusive)) slot = bound;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int terms_ = 0;
  ResultFilter filter_;
};

bool SizePasses(const ResultFilter& filter, std::string_view size) {
  if (!filter.min_size && !filter.max_size) return true;
  const std::optional<double> bytes = SizeInBytes(size);
  // With any bound set, a row whose size text does not parse is hidden.
  if (!bytes) return false;
  if (const auto& min = filter.min_size) {
    // An inclusive minimum rejects sizes below it; an exclusive one also rejects the size equal to
    // it.
    if (min->inclusive ? *bytes < min->bytes : *bytes <= min->bytes) return false;
  }
  if (const auto& max = filter.max_size) {
    if (max->inclusive ? *bytes > max->bytes : *bytes >= max->bytes) return false;
  }
  return true;
}

}  // namespace

bool ResultFilter::MatchesEverything() const {
  // A null site set means no site restriction.
  return words.empty() && excluded.empty() && !min_size && !max_size && !sites;
}

ResultFilter ParseResultFilter(std::string_view text) {
  // Only the first kMaxFilterTextBytes of the text are read.
  const std::string folded = FoldWidthAndCase(Utf8Prefix(text, kMaxFilterTextBytes));
  return FilterParser(folded).Parse();
}

bool ShowsSite(const ResultFilter& filter, std::string_view site) {
  return !filter.sites || filter.sites->contains(site);
}

// The word matcher is built once here, from both word lists, for every row this tester checks.
FilterTester::FilterTester(const ResultFilter& filter)
    : filter_(filter), words_(filter.words, filter.excluded) {}

bool FilterTester::ShowsSite(std::string_view site) const {
  return search::ShowsSite(filter_, site);
}

bool FilterTester::TitleAndSizePass(std::string_view title, std::string_view size) {
  if (!SizePasses(filter_, size)) return false;
  // With no words the title is never folded.
  if (filter_.words.empty() && filter_.excluded.empty()) return true;
  // folded_ is reused from row to row; clearing it keeps the previous title out.
  folded_.clear();
  // Only the first kMaxComparedTitleBytes of the title are folded and compared.
  AppendFolded(Utf8Prefix(title, kMaxComparedTitleBytes), folded_);
  return words_.Passes(folded_);
}

bool FilterTester::Passes(const ResultView& row) {
  return ShowsSite(row.site) && TitleAndSizePass(row.title, row.size);
}

bool Matches(const ResultFilter& filter, const ResultView& row) {
  // Builds a fresh tester, and so a fresh matcher, on each call; for many rows one FilterTester is
  // reused.
  return FilterTester(filter).Passes(row);
}

bool MatchesTitleAndSize(const ResultFilter& filter, std::string_view title,
                         std::string_view size) {
  return FilterTester(filter).TitleAndSizePass(title, size);
}

ShownCount CountShown(const ResultFilter& filter, std::span<const ResultView> rows) {
  ShownCount count{0, rows.size()};
  // A filter that matches everything skips building a tester.
  if (filter.MatchesEverything()) {
    count.shown = rows.size();
    return count;
  }
  FilterTester tester(filter);
  for (const ResultView& row : rows) {
    if (tester.Passes(row)) ++count.shown;
  }
  return count;
}

std::vector<size_t> ShownRows(const ResultFilter& filter, std::span<const ResultView> rows) {
  std::vector<size_t> shown;
  // Sized for the case where every row passes.
  shown.reserve(rows.size());
  // No shortcut here: every row is tested, even when the filter matches everything.
  FilterTester tester(filter);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (tester.Passes(rows[i])) shown.push_back(i);
  }
  return shown;
}

}  // namespace vellox::search
