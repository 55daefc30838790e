#include "platform/re2_engine.h"

#include <re2/re2.h>

#include <iterator>
#include <vector>

namespace vellox::platform {

Re2Pattern::Re2Pattern(std::unique_ptr<re2::RE2> re2) : re2_(std::move(re2)) {}
Re2Pattern::~Re2Pattern() = default;

std::unique_ptr<Re2Pattern> Re2Pattern::Compile(std::string_view utf8_pattern, bool case_sensitive,
                                                bool multiline) {
  std::string pattern = multiline ? "(?m)" : "";
  pattern.append(utf8_pattern);
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  // Room for the DFA on pages of several megabytes; past it RE2 falls back to
  // its (still linear) NFA.
  options.set_max_mem(64 << 20);
  return std::unique_ptr<Re2Pattern>(new Re2Pattern(std::make_unique<RE2>(pattern, options)));
}

bool Re2Pattern::ok() const { return re2_->ok(); }

int Re2Pattern::GroupCount() const { return re2_->NumberOfCapturingGroups(); }

bool Re2Pattern::FindFrom(std::string_view subject, size_t from, RegexSpan* spans) const {
  const size_t count = static_cast<size_t>(GroupCount()) + 1;
  // Site patterns have a few groups: room for them without a heap allocation
  // per match.
  re2::StringPiece few[8];
  std::vector<re2::StringPiece> many;
  re2::StringPiece* groups = few;
  if (count > std::size(few)) {
    many.resize(count);
    groups = many.data();
  }
  // A null subject pointer would make an empty group at its start look as if
  // it took no part.
  const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
  // Match() looks at the whole subject for "^", "$" and "\b" but searches only
  // from `from`, and finds each match's bounds before it extracts the groups
  // of that match alone: linear over the page.
  if (!re2_->Match(text, from, text.size(), RE2::UNANCHORED, groups, static_cast<int>(count))) {
    return false;
  }
  for (size_t k = 0; k < count; ++k) {
    spans[k] = RegexSpan();
    if (groups[k].data() != nullptr) {
      spans[k].begin = static_cast<size_t>(groups[k].data() - text.data());
      spans[k].end = spans[k].begin + groups[k].size();
    }
  }
  return true;
}

}  // namespace vellox::platform
