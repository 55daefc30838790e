/*
 * Turns a row's size text into a byte count for ordering. Blanks are trimmed at both ends, a
 * decimal number is read with std::from_chars, and the unit after it is matched against B and the
 * four powers of 1024.
 */
#include "search/size_text.h"

#include <charconv>

namespace vellox::search {
namespace {

constexpr std::string_view kFullWidthBlank = "\xE3\x80\x80";  // U+3000

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Powers of 1024 by unit letter; 0 when the letter names no unit.
double UnitScale(char letter) {
  switch (Upper(letter)) {
    case 'K': return 1024.0;
    case 'M': return 1024.0 * 1024;
    case 'G': return 1024.0 * 1024 * 1024;
    case 'T': return 1024.0 * 1024 * 1024 * 1024;
    default: return 0;
  }
}

std::string_view TrimBlanksFront(std::string_view s) {
  while (!s.empty()) {
    if (s.front() == ' ') {
      s.remove_prefix(1);
    } else if (s.starts_with(kFullWidthBlank)) {
      s.remove_prefix(kFullWidthBlank.size());
    } else {
      break;
    }
  }
  return s;
}

std::string_view TrimBlanksBack(std::string_view s) {
  while (!s.empty()) {
    if (s.back() == ' ') {
      s.remove_suffix(1);
    } else if (s.ends_with(kFullWidthBlank)) {
      s.remove_suffix(kFullWidthBlank.size());
    } else {
      break;
    }
  }
  return s;
}

}  // namespace

std::optional<double> SizeInBytes(std::string_view size) {
  // The length is checked before trimming, so blanks count toward kMaxSizeTextBytes.
  if (size.size() > kMaxSizeTextBytes) return std::nullopt;
  std::string_view rest = TrimBlanksBack(TrimBlanksFront(size));

  size_t end = 0;
  bool point = false;
  int digits = 0;
  for (; end < rest.size(); ++end) {
    if (IsDigit(rest[end])) {
      ++digits;
    } else if (rest[end] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  double value = 0;
  if (std::from_chars(rest.data(), rest.data() + end, value).ec != std::errc()) {
    return std::nullopt;
  }
  rest = TrimBlanksFront(rest.substr(end));
  if (rest.size() == 1 && Upper(rest[0]) == 'B') return value;
  // Example "23.4 GB": the number is 23.4, the blank is trimmed, and 'G' scales it by 1073741824,
  // giving about 2.51e10 bytes. "12" leaves no unit, and "3 PB" leaves an unknown letter.
  if (rest.size() == 2 && Upper(rest[1]) == 'B' && UnitScale(rest[0]) != 0) {
    return value * UnitScale(rest[0]);
  }
  return std::nullopt;
}

}  // namespace vellox::search
