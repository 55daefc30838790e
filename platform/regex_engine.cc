#include "platform/regex_engine.h"

#include <re2/re2.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "platform/literal_gap_matcher.h"

namespace vellox::platform {
namespace {

// Bytes of the UTF-8 character starting at `at`; 1 for a stray byte.
size_t Utf8CharLength(std::string_view s, size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, s.size() - at);
}

// RE2 with the options the regex objects use.
std::unique_ptr<RE2> CompileRe2(const std::string& pattern, bool case_sensitive) {
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  // Room for the DFA on pages of several megabytes; past it RE2 falls back to
  // its (still linear) NFA.
  options.set_max_mem(64 << 20);
  return std::make_unique<RE2>(pattern, options);
}

// RE2's leftmost match at or after `from`: its spans into `spans`, with
// `groups` (one per span) as room for RE2's answer.
bool Re2Find(const RE2& re2, std::string_view subject, size_t from,
             std::vector<re2::StringPiece>& groups, RegexSpan* spans) {
  // A null subject pointer would make an empty group at its start look as if
  // it took no part.
  const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
  // Match() looks at the whole subject for "^", "$" and "\b" but searches only
  // from `from`, and finds each match's bounds before it extracts the groups
  // of that match alone: linear over the page.
  if (!re2.Match(text, from, text.size(), RE2::UNANCHORED, groups.data(),
                 static_cast<int>(groups.size()))) {
    return false;
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    spans[k] = RegexSpan();
    if (groups[k].data() != nullptr) {
      spans[k].begin = static_cast<size_t>(groups[k].data() - text.data());
      spans[k].end = spans[k].begin + groups[k].size();
    }
  }
  return true;
}

}  // namespace

RegexSubject::RegexSubject(std::string_view utf8) : utf8_(utf8), readable_(IsRe2Readable(utf8)) {}

CompiledRegex::CompiledRegex(std::string re2_pattern, bool case_sensitive, int group_count,
                             std::unique_ptr<LiteralGapPattern> literal_gaps,
                             std::unique_ptr<re2::RE2> re2)
    : re2_pattern_(std::move(re2_pattern)),
      case_sensitive_(case_sensitive),
      literal_gaps_(std::move(literal_gaps)),
      group_count_(group_count) {
  if (re2) std::call_once(re2_compiled_, [&] { re2_ = std::move(re2); });
}

CompiledRegex::~CompiledRegex() = default;

std::unique_ptr<CompiledRegex> CompiledRegex::Compile(std::string_view utf8_pattern,
                                                      bool case_sensitive, bool multiline) {
  std::string pattern = multiline ? "(?m)" : "";
  pattern.append(utf8_pattern);
  // A site pattern runs on the literal-and-gap matcher, and RE2 only takes
  // over past its budget or on a subject it cannot read: compile RE2 then, not
  // for every pass of every page. Literal text and gaps hold no "^" or "$",
  // so multi-line mode changes nothing for them.
  if (auto parsed = LiteralGapPattern::Parse(utf8_pattern, case_sensitive)) {
    const int groups = parsed->GroupCount();
    return std::unique_ptr<CompiledRegex>(
        new CompiledRegex(std::move(pattern), case_sensitive, groups,
                          std::make_unique<LiteralGapPattern>(std::move(*parsed)), nullptr));
  }
  auto re2 = CompileRe2(pattern, case_sensitive);
  if (!re2->ok()) return nullptr;
  const int groups = re2->NumberOfCapturingGroups();
  return std::unique_ptr<CompiledRegex>(
      new CompiledRegex(std::move(pattern), case_sensitive, groups, nullptr, std::move(re2)));
}

const RE2& CompiledRegex::Re2() const {
  std::call_once(re2_compiled_, [this] { re2_ = CompileRe2(re2_pattern_, case_sensitive_); });
  return *re2_;
}

bool CompiledRegex::Re2Accepts() const {
  return Re2().ok() && Re2().NumberOfCapturingGroups() == group_count_;
}

std::vector<RegexSpan> CompiledRegex::FindMatches(const RegexSubject& subject, bool all,
                                                  Matcher matcher) const {
  const std::string_view utf8_subject = subject.utf8();
  const size_t spans_per_match = static_cast<size_t>(group_count_) + 1;
  std::vector<RegexSpan> match(spans_per_match);
  std::vector<re2::StringPiece> re2_groups(spans_per_match);
  std::vector<RegexSpan> spans;
  std::optional<LiteralGapSearch> fast;
  if (literal_gaps_ && matcher == Matcher::kFastest) {
    fast.emplace(*literal_gaps_, utf8_subject, subject.readable());
  }
  size_t from = 0;
  while (from <= utf8_subject.size()) {
    bool found;
    if (fast) {
      const LiteralGapSearch::Result result = fast->Find(from, match.data());
      if (result == LiteralGapSearch::Result::kGaveUp) {
        fast.reset();  // RE2 goes on from the same place
        continue;
      }
      found = result == LiteralGapSearch::Result::kMatch;
    } else {
      found = Re2Find(Re2(), utf8_subject, from, re2_groups, match.data());
    }
    if (!found) break;
    spans.insert(spans.end(), match.begin(), match.end());
    if (!all) break;
    const RegexSpan& whole = match[0];
    if (whole.end > whole.begin) {
      from = whole.end;
    } else if (whole.end < utf8_subject.size()) {
      from = whole.end + Utf8CharLength(utf8_subject, whole.end);
    } else {
      break;
    }
  }
  return spans;
}

}  // namespace vellox::platform
