#include "search/size_text.h"

#include <charconv>
#include <string_view>

namespace vellox::search {
namespace {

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

}  // namespace

std::optional<double> SizeInBytes(const std::string& size) {
  if (size.size() > kMaxSizeTextBytes) return std::nullopt;
  const std::string trimmed = text::Trim(size);
  std::string_view rest = trimmed;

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
  rest.remove_prefix(end);

  // Blanks between the number and its unit: ASCII spaces or full-width ones.
  while (!rest.empty()) {
    if (rest[0] == ' ') {
      rest.remove_prefix(1);
    } else if (rest.substr(0, 3) == "\u3000") {
      rest.remove_prefix(3);
    } else {
      break;
    }
  }
  if (rest.size() == 1 && Upper(rest[0]) == 'B') return value;
  if (rest.size() == 2 && Upper(rest[1]) == 'B' && UnitScale(rest[0]) != 0) {
    return value * UnitScale(rest[0]);
  }
  return std::nullopt;
}

}  // namespace vellox::search
