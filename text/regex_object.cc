#include "text/regex_object.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/icu_code_pages.h"
#include "text/compiled_pattern.h"

namespace vellox::text {
namespace detail {

// A subject as the engine reads it: the object's own copy, each ill-formed
// UTF-8 sequence replaced by U+FFFD in the one pass that looks the page over.
// The passes of a provider run one object over one page, so an object's next
// pass reuses it.
class PageSubject {
 public:
  explicit PageSubject(std::string_view subject)
      : text(platform::RepairUtf8(subject)), engine_view(RegexSubject::WellFormed(text)) {}

  // Whether `subject` is the one this was made of (a well-formed subject is
  // its copy byte for byte; another is looked over again). The copy itself,
  // as Subject() hands it out, is known without comparing.
  bool IsOf(std::string_view subject) const {
    return (subject.data() == text.data() && subject.size() == text.size()) || text == subject;
  }

  const std::string text;
  const RegexSubject engine_view;  // over `text`
};

// One run of one pattern over one subject.
class RegexRun {
 public:
  std::string pattern;
  std::unique_ptr<const CompiledRegex> program;  // none when rejected
  std::shared_ptr<const PageSubject> held;
  std::string_view subject;      // held->text
  std::vector<RegexSpan> spans;  // spans_per_match per match
  size_t spans_per_match = 1;
  int match_count = 0;

  const RegexSpan* Span(int match, int group) const {
    if (match < 1 || match > match_count || group < 0 ||
        static_cast<size_t>(group) >= spans_per_match) {
      return nullptr;
    }
    const RegexSpan& span =
        spans[static_cast<size_t>(match - 1) * spans_per_match + static_cast<size_t>(group)];
    return span.matched() ? &span : nullptr;
  }

  std::string_view Utf8Of(const RegexSpan& span) const {
    return subject.substr(span.begin, span.end - span.begin);
  }

  std::string Read(int match, int group, int* position) const {
    const RegexSpan* span = Span(match, group);
    if (position) *position = span ? static_cast<int>(span->begin) : -1;
    if (!span) return {};
    return std::string(Utf8Of(*span));
  }
};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends the expansion of `replacement` for one match: $1..$99 (two digits
// when that group exists), $& the match, $` and $' the text before and after
// it, $$ a "$"; any other "$" stands for itself.
void AppendExpansion(const RegexRun& run, int match, std::string_view replacement,
                     std::string& out) {
  const RegexSpan& whole = *run.Span(match, 0);
  const int groups = static_cast<int>(run.spans_per_match) - 1;
  auto append_group = [&](int group) {
    if (const RegexSpan* span = run.Span(match, group)) out.append(run.Utf8Of(*span));
  };
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out.push_back(c);
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out.push_back('$');
      ++i;
    } else if (next == '&') {
      out.append(run.Utf8Of(whole));
      ++i;
    } else if (next == '`') {
      out.append(run.subject, 0, whole.begin);
      ++i;
    } else if (next == '\'') {
      out.append(run.subject, whole.end);
      ++i;
    } else if (IsDigit(next)) {
      const int one = next - '0';
      const int two = i + 2 < replacement.size() && IsDigit(replacement[i + 2])
                          ? one * 10 + (replacement[i + 2] - '0')
                          : 0;
      if (two >= 1 && two <= groups) {
        append_group(two);
        i += 2;
      } else if (one >= 1 && one <= groups) {
        append_group(one);
        ++i;
      } else {
        out.push_back('$');
      }
    } else {
      out.push_back('$');
    }
  }
}

}  // namespace
}  // namespace detail

RegexBase::RegexBase() = default;
RegexBase::~RegexBase() = default;
RegexBase::RegexBase(const RegexBase& other) = default;
RegexBase& RegexBase::operator=(const RegexBase& other) = default;

bool RegexBase::CreateRun(std::string_view pattern, std::string_view subject, bool caseSensitive,
                          bool multiline, bool global) {
  auto run = std::make_shared<detail::RegexRun>();
  run->pattern = std::string(pattern);
  run->program = CompiledRegex::Compile(pattern, caseSensitive, multiline);
  // The subject is held even when the pattern is rejected, so that Subject()
  // always reads what the last Create was given.
  if (run_ && run_->held && run_->held->IsOf(subject)) {
    run->held = run_->held;
  } else {
    run->held = std::make_shared<const detail::PageSubject>(subject);
  }
  run->subject = run->held->text;
  if (run->program) {
    run->spans = run->program->FindMatches(run->held->engine_view, global);
    run->spans_per_match = static_cast<size_t>(run->program->GroupCount()) + 1;
    run->match_count = static_cast<int>(run->spans.size() / run->spans_per_match);
  }
  run_ = std::move(run);
  return run_->program != nullptr;
}

std::string_view RegexBase::Subject() const { return run_ ? run_->subject : std::string_view(); }

int RegexBase::MatchCount() const { return run_ ? run_->match_count : 0; }

std::string RegexBase::MatchText(int match, int* position) const {
  if (!run_) {
    if (position) *position = -1;
    return {};
  }
  return run_->Read(match, 0, position);
}

std::string RegexBase::SubMatchText(int match, int group, int* position) const {
  if (!run_ || group < 1) {
    if (position) *position = -1;
    return {};
  }
  return run_->Read(match, group, position);
}

std::string_view RegexBase::SubMatchView(int match, int group) const {
  if (!run_ || group < 1) return {};
  const RegexSpan* span = run_->Span(match, group);
  return span ? run_->Utf8Of(*span) : std::string_view();
}

int RegexBase::SubMatchCount() const {
  return MatchCount() > 0 ? static_cast<int>(run_->spans_per_match) - 1 : 0;
}

std::string RegexBase::GetPattern() const { return run_ ? run_->pattern : std::string(); }

std::string RegexBase::Replace(std::string_view replacement) const {
  if (!run_ || !run_->program) return {};
  const detail::RegexRun& run = *run_;
  std::string out;
  out.reserve(run.subject.size());
  size_t copied = 0;
  for (int match = 1; match <= run.match_count; ++match) {
    const RegexSpan& whole = *run.Span(match, 0);
    out.append(run.subject, copied, whole.begin - copied);
    detail::AppendExpansion(run, match, replacement, out);
    copied = whole.end;
  }
  out.append(run.subject, copied);
  return out;
}

bool RegexObject::Create(std::string_view pattern, std::string_view subject, bool caseSensitive,
                         bool multiline, bool global, bool quoteEscape) {
  if (!quoteEscape) return CreateRun(pattern, subject, caseSensitive, multiline, global);
  return CreateRun(ReplaceAll(pattern, "#引号", "\""), subject, caseSensitive, multiline, global);
}

bool RegexMatcher::Create(std::string_view pattern, std::string_view subject, bool caseSensitive,
                          bool multiline, bool global) {
  return CreateRun(pattern, subject, caseSensitive, multiline, global);
}

}  // namespace vellox::text
