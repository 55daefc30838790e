// The literal-and-gap matcher held against RE2: patterns and subjects built
// from the pieces that make the two differ if anything does (line feeds, gaps
// side by side, case partners of "k" and "s", Chinese, bytes RE2 reads as no
// character). Wherever the matcher takes a pattern, its matches and group
// bounds must be RE2's, and RE2 must accept the pattern.
//
// Input: byte 0 picks the options, byte 1 the number of pattern pieces; each
// of those bytes is one pattern piece, and every byte after them one subject
// piece (a byte from 0xF0 up stands for itself, so raw bytes reach the
// subject too).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "text/compiled_pattern.h"
#include "text/literal_gap_matcher.h"

namespace text = vellox::text;

namespace {

// The Kelvin sign among them makes a pattern the matcher must not take when
// folding; "*" and "?" make ones it must not take at all.
// clang-format off
const char* const kPatternPieces[] = {
    ".*?", "(.*?)", "a", "b", "k", "S", "<", ">", "\"", "\n", "\r\n", "中", "：", "\\.", "\\n",
    "\\\"", "ab", "</b>", "x", " ", "\xE2\x84\xAA", "*", "?", "é",
};

const char* const kSubjectPieces[] = {
    "a", "b", "k", "K", "s", "S", "x", "<", ">", "\"", "\n", "\r", " ", ".", "中", "：", "ab",
    "</b>", "\xE2\x84\xAA", "\xC5\xBF", "\xC4\xB0", "\xC4\xB1", "\xE0\x80\x80", "\xED\xA0\x80",
    "\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
};
// clang-format on

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const bool case_sensitive = data[0] & 1;
  const bool all = !(data[0] & 2);
  const size_t pattern_pieces = std::min<size_t>(data[1] % 16, size - 2);
  std::string pattern;
  for (size_t i = 0; i < pattern_pieces; ++i) {
    pattern += kPatternPieces[data[2 + i] % std::size(kPatternPieces)];
  }
  std::string subject;
  for (size_t i = 2 + pattern_pieces; i < size; ++i) {
    if (data[i] >= 0xF0) {
      subject += static_cast<char>(data[i]);
    } else {
      subject += kSubjectPieces[data[i] % std::size(kSubjectPieces)];
    }
  }

  // Readable: RE2's "(?s).*" takes the whole subject.
  static const auto everything = text::CompiledRegex::Compile("(?s).*", true, false);
  const auto first = everything->FindMatches(subject, false);
  if (text::IsRe2Readable(subject) !=
      (first.size() == 1 && first[0] == text::RegexSpan{0, subject.size()})) {
    abort();
  }

  const bool taken = text::LiteralGapPattern::Parse(pattern, case_sensitive).has_value();
  const auto regex = text::CompiledRegex::Compile(pattern, case_sensitive, true);
  if (!regex) return 0;
  if (regex->HasLiteralGapMatcher() != taken) abort();
  if (!taken) return 0;
  if (!regex->Re2Accepts()) abort();  // the matcher took a pattern RE2 rejects
  using Matcher = text::CompiledRegex::Matcher;
  if (regex->FindMatches(subject, all, Matcher::kFastest) !=
      regex->FindMatches(subject, all, Matcher::kRe2Only)) {
    abort();
  }
  return 0;
}
