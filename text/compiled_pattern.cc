/*
 * Compiles a pattern for one of two engines and runs it over a subject match after match. Compile
 * hands patterns that LiteralGapPattern::Parse accepts to the literal-and-gap matcher, and all
 * others to RE2. For a fast-path pattern, RE2 is compiled only on first need, once, under
 * `re2_compiled_`. ForEachMatch drives the search loop: when the fast search gives up, it
 * continues with RE2 from the same offset. FindMatches gathers what ForEachMatch visits into one
 * flat span list.
 */
#include "text/compiled_pattern.h"

#include <algorithm>
#include <optional>

#include "text/literal_gap_matcher.h"

namespace vellox::text {
namespace {

// Bytes of the UTF-8 character starting at `at`; 1 for a stray byte.
size_t Utf8CharLength(std::string_view s, size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  // Lead bytes below 0xC0, including stray continuation bytes, count as 1; for example, 0xE4 gives
  // 3.
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Clamped so that a character cut off at the end never steps past the subject's size.
  return std::min(length, s.size() - at);
}

}  // namespace

RegexSubject::RegexSubject(std::string_view utf8) : utf8_(utf8), readable_(IsRe2Readable(utf8)) {}

CompiledRegex::CompiledRegex(std::string utf8_pattern, bool case_sensitive, bool multiline,
                             int group_count, std::unique_ptr<LiteralGapPattern> literal_gaps,
                             std::unique_ptr<platform::Re2Pattern> re2)
    : utf8_pattern_(std::move(utf8_pattern)),
      case_sensitive_(case_sensitive),
      multiline_(multiline),
      literal_gaps_(std::move(literal_gaps)),
      group_count_(group_count) {
  // Running the once flag here marks RE2 as compiled, so Re2() never compiles the pattern a second
  // time.
  if (re2) std::call_once(re2_compiled_, [&] { re2_ = std::move(re2); });
}

CompiledRegex::~CompiledRegex() = default;

std::unique_ptr<CompiledRegex> CompiledRegex::Compile(std::string_view utf8_pattern,
                                                      bool case_sensitive, bool multiline) {
  // A site pattern runs on the literal-and-gap matcher, and RE2 only takes
  // over past its budget or on a subject it cannot read: compile RE2 then, not
  // for every pass of every page. Literal text and gaps hold no "^" or "$",
  // so multi-line mode changes nothing for them.
  if (auto parsed = LiteralGapPattern::Parse(utf8_pattern, case_sensitive)) {
    const int groups = parsed->GroupCount();
    return std::unique_ptr<CompiledRegex>(
        new CompiledRegex(std::string(utf8_pattern), case_sensitive, multiline, groups,
                          std::make_unique<LiteralGapPattern>(std::move(*parsed)), nullptr));
  }
  auto re2 = platform::Re2Pattern::Compile(utf8_pattern, case_sensitive, multiline);
  // Only patterns the fast matcher refused reach this check; a parsed pattern is not checked
  // against RE2 here.
  if (!re2->ok()) return nullptr;
  const int groups = re2->GroupCount();
  return std::unique_ptr<CompiledRegex>(new CompiledRegex(
      std::string(utf8_pattern), case_sensitive, multiline, groups, nullptr, std::move(re2)));
}

const platform::Re2Pattern& CompiledRegex::Re2() const {
  std::call_once(re2_compiled_, [this] {
    re2_ = platform::Re2Pattern::Compile(utf8_pattern_, case_sensitive_, multiline_);
  });
  return *re2_;
}

// The group counts must agree, because every match writes group_count_ + 1 spans, whichever engine
// runs.
bool CompiledRegex::Re2Accepts() const { return Re2().ok() && Re2().GroupCount() == group_count_; }

std::vector<RegexSpan> CompiledRegex::FindMatches(const RegexSubject& subject, bool all,
                                                  Matcher matcher) const {
  // For example, two groups give three spans per match: the whole match, then group 1, then group
  // 2.
  const size_t spans_per_match = static_cast<size_t>(group_count_) + 1;
  std::vector<RegexSpan> spans;
  ForEachMatch(
      subject,
      [&](const RegexSpan* match) {
        spans.insert(spans.end(), match, match + spans_per_match);
        // Returning false after the first match is what limits the result to one match unless
        // `all` is set.
        return all;
      },
      matcher);
  return spans;
}

void CompiledRegex::ForEachMatch(const RegexSubject& subject,
                                 const std::function<bool(const RegexSpan*)>& visit,
                                 Matcher matcher) const {
  const std::string_view utf8_subject = subject.utf8();
  const size_t spans_per_match = static_cast<size_t>(group_count_) + 1;
  std::vector<RegexSpan> match(spans_per_match);
  std::optional<LiteralGapSearch> fast;
  if (literal_gaps_ && matcher == Matcher::kFastest) {
    fast.emplace(*literal_gaps_, utf8_subject, subject.readable());
  }
  size_t from = 0;
  // Using <= lets an empty match at the very end of the subject still be found.
  while (from <= utf8_subject.size()) {
    bool found;
    if (fast) {
      const LiteralGapSearch::Result result = fast->Find(from, match.data());
      if (result == LiteralGapSearch::Result::kGaveUp) {
        // Nothing advances `from`, so the retry searches the same offset again, this time with
        // RE2.
        fast.reset();  // RE2 goes on from the same place
        continue;
      }
      found = result == LiteralGapSearch::Result::kMatch;
    } else {
      found = Re2().FindFrom(utf8_subject, from, match.data());
    }
    if (!found) break;
    if (!visit(match.data())) break;
    const RegexSpan& whole = match[0];
    // A non-empty match resumes at its end, which keeps matches from overlapping.
    if (whole.end > whole.begin) {
      from = whole.end;
    } else if (whole.end < utf8_subject.size()) {
      // After an empty match at 5, where a three-byte character begins, the search resumes at 8.
      from = whole.end + Utf8CharLength(utf8_subject, whole.end);
    } else {
      break;
    }
  }
}

}  // namespace vellox::text
