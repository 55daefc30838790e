#pragma once
// A compiled pattern and the subjects it runs over, behind the regex objects.
// Patterns of literal text and lazy gaps, the shape of every site pass, run on
// our literal-and-gap matcher, which gives RE2's matches faster
// (literal_gap_matcher.h); every other pattern, a subject that matcher cannot
// read, and a search past its work budget run on RE2 (platform/re2_engine.h).
// A compiled pattern is immutable and safe to use from several threads at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/re2_engine.h"

namespace vellox::text {

using platform::RegexSpan;
class LiteralGapPattern;

// A subject as the engines read it: UTF-8, looked over once for what the fast
// matcher needs, however many patterns then run over it. A view: the text
// must outlive it.
class RegexSubject {
 public:
  explicit RegexSubject(std::string_view utf8);
  // For text that is well-formed UTF-8 (platform::RepairUtf8 made it so), and
  // so readable throughout: not looked over again.
  static RegexSubject WellFormed(std::string_view utf8) { return RegexSubject(utf8, true); }

  std::string_view utf8() const { return utf8_; }
  // Every byte belongs to a character RE2's "." reads.
  bool readable() const { return readable_; }

 private:
  RegexSubject(std::string_view utf8, bool readable) : utf8_(utf8), readable_(readable) {}

  std::string_view utf8_;
  bool readable_;
};

class CompiledRegex {
 public:
  // nullptr when RE2 rejects the pattern. With `multiline`, "^" and "$" also
  // match at line feeds.
  static std::unique_ptr<CompiledRegex> Compile(std::string_view utf8_pattern, bool case_sensitive,
                                                bool multiline);
  ~CompiledRegex();
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  int GroupCount() const { return group_count_; }

  // Which matcher FindMatches may use. Both give the same matches; tests and
  // benchmarks hold one against the other.
  enum class Matcher { kFastest, kRe2Only };

  // The non-overlapping matches left to right (only the first unless `all`),
  // GroupCount() + 1 spans per match, the whole match first. After an empty
  // match the search goes on one character further.
  std::vector<RegexSpan> FindMatches(const RegexSubject& subject, bool all,
                                     Matcher matcher = Matcher::kFastest) const;
  std::vector<RegexSpan> FindMatches(std::string_view utf8_subject, bool all,
                                     Matcher matcher = Matcher::kFastest) const {
    return FindMatches(RegexSubject(utf8_subject), all, matcher);
  }
  // The same matches handed to `visit` one at a time (GroupCount() + 1 spans,
  // the whole match first) until it returns false: a page of millions of
  // matches is read without holding them all.
  void ForEachMatch(const RegexSubject& subject, const std::function<bool(const RegexSpan*)>& visit,
                    Matcher matcher = Matcher::kFastest) const;

  // Whether kFastest runs this pattern on the literal-and-gap matcher.
  bool HasLiteralGapMatcher() const { return literal_gaps_ != nullptr; }
  // Whether RE2 itself takes the pattern. A pattern the literal-and-gap
  // matcher takes is compiled for RE2 only when RE2 is first needed; this
  // compiles it, for tests that hold the two matchers' grammars together.
  bool Re2Accepts() const;

 private:
  // `re2`: the pattern compiled already, or null to compile when first needed.
  CompiledRegex(std::string utf8_pattern, bool case_sensitive, bool multiline, int group_count,
                std::unique_ptr<LiteralGapPattern> literal_gaps,
                std::unique_ptr<platform::Re2Pattern> re2);
  const platform::Re2Pattern& Re2() const;

  std::string utf8_pattern_;
  bool case_sensitive_;
  bool multiline_;
  std::unique_ptr<LiteralGapPattern> literal_gaps_;
  mutable std::once_flag re2_compiled_;
  mutable std::unique_ptr<platform::Re2Pattern> re2_;
  int group_count_ = 0;
};

}  // namespace vellox::text
