#pragma once
// A fast matcher for the pattern shape every site pass is written in: literal
// text joined by lazy gaps, ".*?" or "(.*?)", such as
// `<a href="(.*?)" title="(.*?)">`. It gives exactly the matches and group
// bounds RE2 gives for such a pattern (leftmost-first; "." is one character but
// never a line feed; case folding as RE2 folds, with the Kelvin sign and the
// long s as partners of "k" and "s"), without RE2's per-match cost of finding
// each match's start again and then its groups, which dominates on result
// pages. A pattern of any other shape is not taken: Parse gives nothing and
// the caller uses RE2.
//
// A parsed pattern is immutable and may be shared by threads; a search holds
// one subject's state and belongs to one thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/compiled_pattern.h"

namespace vellox::text {

// Up to four bytes looked for at once, sixteen subject bytes a step.
class ByteSet {
 public:
  void Add(char byte);
  bool Has(char byte) const { return has_[static_cast<unsigned char>(byte)]; }
  // The first place at or after `at` that holds one of the bytes, or the size.
  size_t FindIn(std::string_view subject, size_t at) const;

 private:
  std::array<char, 4> bytes_{};
  // Each byte sixteen times over, then the first again in unused rows: four
  // rows ready to compare with sixteen subject bytes.
  alignas(16) std::array<char, 64> rows_{};
  int count_ = 0;
  std::array<bool, 256> has_{};
};

class LiteralGapPattern {
 public:
  // Takes a pattern made only of literal characters (escaped punctuation and
  // \n \r \t \f \v included) and lazy gaps; nothing for any other pattern.
  // With `case_sensitive` false, a non-ASCII literal must be a character RE2
  // folds to nothing else (Chinese text and its punctuation).
  static std::optional<LiteralGapPattern> Parse(std::string_view utf8_pattern, bool case_sensitive);

  int GroupCount() const { return group_count_; }

 private:
  friend class LiteralGapSearch;

  struct Literal {
    std::string bytes;  // ASCII letters lower-cased when folding
    // 0x20 under each letter when folding, else 0: a subject byte OR-ed with
    // it equals the literal's byte exactly when the two match.
    std::string fold_mask;
    bool has_partners = false;  // folds a "k" or an "s"
    // The bytes a match of `bytes` may begin with in a subject, and those it
    // may hold next (all, for a one-byte literal); `line_stop` adds the line
    // feed, where a gap before the literal ends.
    ByteSet first;
    std::array<bool, 256> second{};
    ByteSet line_stop;
  };
  struct Gap {
    int group = 0;  // capturing group number, 0 for ".*?"
  };

  LiteralGapPattern() = default;
  void AddLiteralByte(char byte);
  void FinishLiterals();
  // The bytes of the subject that match `literal` at `at`, or npos.
  size_t MatchLiteral(const Literal& literal, std::string_view subject, size_t at) const;

  bool fold_ = false;
  std::vector<Literal> literals_;  // one more than gaps_: before, between and after them
  std::vector<Gap> gaps_;
  int group_count_ = 0;
};

// Whether every byte of `utf8` belongs to a character RE2's "." reads: ASCII,
// or a lead byte C2-DF, E0-EF or F0-F4 with one, two or three continuation
// bytes. Only over such a subject is every gap's stretch readable byte by byte.
bool IsRe2Readable(std::string_view utf8);

// One subject searched for one pattern, match after match. Linear time: the
// search keeps, for each gap, the last stretch of the subject from which the
// rest of the pattern was found not to match, and gives up (kGaveUp) once it
// has done work of many times the subject's size; the caller then goes on
// with RE2 from the same place.
class LiteralGapSearch {
 public:
  // `pattern` and `subject` must outlive the search. `readable`: every byte
  // of the subject belongs to a character RE2's "." reads (IsRe2Readable).
  // `budget`: the work allowed before giving up; 0 for the default, about
  // eight times the subject's size.
  LiteralGapSearch(const LiteralGapPattern& pattern, std::string_view subject, bool readable,
                   size_t budget = 0);

  enum class Result { kMatch, kNoMatch, kGaveUp };
  // The leftmost match starting at or after `from`, a character boundary; on
  // kMatch `spans` receives GroupCount() + 1 spans, the whole match first.
  // An unreadable subject gives kGaveUp at once.
  Result Find(size_t from, RegexSpan* spans);

 private:
  struct Stretch {
    size_t begin = 1;
    size_t end = 0;  // inclusive; begin > end: none
  };

  // Where a match of gap `gap` and everything after it, starting at `at`,
  // ends, or npos; sets the groups of the gaps it crosses.
  size_t MatchFromGap(size_t gap, size_t at, RegexSpan* spans);
  // The next place at or after `at` where `literal` may match, judged by its
  // first two bytes, or the first line feed before it (`stop_at_line_feed`),
  // or the subject's size.
  size_t NextPlace(const LiteralGapPattern::Literal& literal, size_t at, bool stop_at_line_feed);
  size_t CharLength(size_t at) const;
  bool OverBudget() const { return steps_ > budget_; }

  const LiteralGapPattern& pattern_;
  std::string_view subject_;
  bool readable_;
  size_t steps_ = 0;
  size_t budget_;
  std::vector<Stretch> dead_;  // per gap
};

}  // namespace vellox::text
