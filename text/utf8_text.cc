#include "text/utf8_text.h"

#include <algorithm>
#include <charconv>

#include "platform/icu_code_pages.h"

namespace vellox::text {
namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";  // U+3000

// Bytes of the UTF-8 sequence a lead byte starts, as its high bits say.
inline size_t SequenceLength(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Whether byte offset `i` starts a character (or is an end of the text): no
// continuation byte (10xxxxxx) stands there that the lead byte before it
// takes in. A continuation byte no lead byte takes in counts as a character
// of its own, as it reads once repaired (U+FFFD).
inline bool IsBoundary(std::string_view s, size_t i) {
  if (i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return true;
  for (size_t back = 1; back <= 3 && back <= i; ++back) {
    const auto byte = static_cast<unsigned char>(s[i - back]);
    if ((byte & 0xC0) == 0x80) continue;
    return back >= SequenceLength(byte);
  }
  return true;
}

// `i`, moved forward (or back) onto the nearest character boundary.
size_t BoundaryAtOrAfter(std::string_view s, size_t i) {
  while (!IsBoundary(s, i)) ++i;
  return i;
}

size_t BoundaryAtOrBefore(std::string_view s, size_t i) {
  while (i > 0 && !IsBoundary(s, i)) --i;
  return i;
}

// 0-based offset of the first occurrence of `what` that starts and ends at a
// character boundary, at or after byte offset `from`, or npos. In well-formed
// text every occurrence of well-formed `what` does.
size_t FindOffset(std::string_view text, std::string_view what, size_t from) {
  if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
  for (size_t at = text.find(what, from); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    if (IsBoundary(text, at) && IsBoundary(text, at + what.size())) return at;
  }
  return std::string_view::npos;
}

// Offset of byte position `start` (1-based), moved forward onto a character
// boundary, or npos when the start is out of range.
size_t StartOffset(std::string_view text, int start) {
  if (start < 1 || static_cast<size_t>(start) > text.size() + 1) return std::string_view::npos;
  return BoundaryAtOrAfter(text, static_cast<size_t>(start - 1));
}

// The bytes [begin, end) with both ends moved onto character boundaries: the
// start forward, the end back.
std::string Cut(std::string_view s, size_t begin, size_t end) {
  begin = BoundaryAtOrAfter(s, std::min(begin, s.size()));
  end = BoundaryAtOrBefore(s, std::min(end, s.size()));
  return end > begin ? std::string(s.substr(begin, end - begin)) : std::string();
}

std::string CaseMapped(std::string_view s, bool upper) {
  std::string out(s);
  // Bytes of multi-byte characters are all 0x80 or more: no ASCII letter.
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ReplaceIn(std::string_view haystack_for_search, std::string_view original,
                      std::string_view from, std::string_view to) {
  if (from.empty() || original.empty()) return std::string(original);
  size_t at = FindOffset(haystack_for_search, from, 0);
  if (at == std::string_view::npos) return std::string(original);
  std::string out;
  out.reserve(original.size());
  size_t copied = 0;
  while (at != std::string_view::npos) {
    out.append(original, copied, at - copied);
    out.append(to);
    copied = at + from.size();
    at = FindOffset(haystack_for_search, from, copied);
  }
  out.append(original, copied, std::string_view::npos);
  return out;
}

// Bytes of the blank at offset `i`: 1 for a space, 3 for U+3000, else 0.
size_t BlankAt(std::string_view s, size_t i) {
  if (s[i] == ' ') return 1;
  return s.substr(i, kFullWidthSpace.size()) == kFullWidthSpace ? kFullWidthSpace.size() : 0;
}

}  // namespace

std::string BytesAsText(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string PageText(std::string_view bytes) {
  return platform::RepairUtf8(bytes.substr(0, bytes.find('\0')));
}

bool HoldsControlByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

int Find(std::string_view text, std::string_view what, int start) {
  const size_t from = StartOffset(text, start);
  if (from == std::string_view::npos) return -1;
  const size_t at = FindOffset(text, what, from);
  return at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

int FindIgnoreCase(std::string_view text, std::string_view what, int start) {
  return Find(ToLower(text), ToLower(what), start);
}

std::string Left(std::string_view text, int count) {
  if (count < 1) return {};
  return Cut(text, 0, static_cast<size_t>(count));
}

std::string Right(std::string_view text, int count) {
  if (count < 1) return {};
  const size_t n = std::min(static_cast<size_t>(count), text.size());
  return Cut(text, text.size() - n, text.size());
}

std::string Mid(std::string_view text, int start, int count) {
  if (start < 1 || count < 1 || static_cast<size_t>(start) > text.size()) return {};
  const size_t begin = static_cast<size_t>(start - 1);
  return Cut(text, begin, begin + static_cast<size_t>(count));
}

std::string MidToEnd(std::string_view text, int start) {
  if (start < 1 || static_cast<size_t>(start) > text.size()) return {};
  return Cut(text, static_cast<size_t>(start - 1), text.size());
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  return ReplaceIn(text, text, from, to);
}

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from,
                                 std::string_view to) {
  // Case mapping keeps every byte offset, so the folded text locates the matches.
  const std::string folded = CaseMapped(text, false);
  const std::string folded_from = CaseMapped(from, false);
  return ReplaceIn(folded, text, folded_from, to);
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t begin = 0;
  for (size_t at = FindOffset(text, separator, 0); at != std::string_view::npos;
       at = FindOffset(text, separator, begin)) {
    pieces.emplace_back(text.substr(begin, at - begin));
    begin = at + separator.size();
  }
  if (begin < text.size()) pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t blank = BlankAt(text, begin);
    if (blank == 0) break;
    begin += blank;
  }
  size_t end = text.size();
  while (end > begin) {
    if (text[end - 1] == ' ') {
      --end;
    } else if (end - begin >= kFullWidthSpace.size() &&
               text.substr(end - kFullWidthSpace.size(), kFullWidthSpace.size()) ==
                   kFullWidthSpace) {
      end -= kFullWidthSpace.size();
    } else {
      break;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t blank = BlankAt(text, i);
    if (blank == 0) out.push_back(text[i++]);
    i += blank;
  }
  return out;
}

std::string ToUpper(std::string_view text) { return CaseMapped(text, true); }
std::string ToLower(std::string_view text) { return CaseMapped(text, false); }

std::string NumberText(int64_t value) { return std::to_string(value); }

std::string NumberText(double value) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, static_cast<size_t>(result.ptr - buffer));
}

}  // namespace vellox::text
