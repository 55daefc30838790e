#pragma once
// Our layer over RE2: compiles a UTF-8 pattern with the options the regex
// objects use and finds its matches with their group bounds. A compiled
// pattern is immutable and safe to use from several threads at once.
//
// RE2 runs in time linear in the subject, so no page can hang a worker. Its
// "." never matches "\n", and there is no mode in which it would. Patterns of
// literal text and lazy gaps, the shape of every site pass, run on a faster
// matcher of our own that gives the same matches (literal_gap_matcher.h).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vellox::platform {

class LiteralGapPattern;

// Byte bounds of a group in the subject; `begin` is kNoSpan when the group took
// no part in the match.
struct RegexSpan {
  static constexpr size_t kNoSpan = static_cast<size_t>(-1);
  size_t begin = kNoSpan;
  size_t end = kNoSpan;
  bool matched() const { return begin != kNoSpan; }
  friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};

// A subject as the engines read it: UTF-8, looked over once for what the fast
// matcher needs, however many patterns then run over it. A view: the text
// must outlive it.
class RegexSubject {
 public:
  explicit RegexSubject(std::string_view utf8);
  // For UTF-8 that ConvertCodePage wrote: well-formed by construction (ICU
  // writes U+FFFD for whatever it cannot encode), so not looked over again.
  static RegexSubject Converted(std::string_view utf8) { return RegexSubject(utf8, true); }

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

  // Whether kFastest runs this pattern on the literal-and-gap matcher.
  bool HasLiteralGapMatcher() const { return literal_gaps_ != nullptr; }
  // Whether RE2 itself takes the pattern. A pattern the literal-and-gap
  // matcher takes is compiled for RE2 only when RE2 is first needed; this
  // compiles it, for tests that hold the two matchers' grammars together.
  bool Re2Accepts() const;

 private:
  // `re2`: the pattern compiled already, or null to compile when first needed.
  CompiledRegex(std::string re2_pattern, bool case_sensitive, int group_count,
                std::unique_ptr<LiteralGapPattern> literal_gaps, std::unique_ptr<re2::RE2> re2);
  const re2::RE2& Re2() const;

  std::string re2_pattern_;
  bool case_sensitive_;
  std::unique_ptr<LiteralGapPattern> literal_gaps_;
  mutable std::once_flag re2_compiled_;
  mutable std::unique_ptr<re2::RE2> re2_;
  int group_count_ = 0;
};

}  // namespace vellox::platform
