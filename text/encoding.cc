#include "text/encoding.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/icu_code_pages.h"

namespace vellox::text {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool KeptPlain(unsigned char byte) {
  return (byte >= 0x2C && byte <= 0x39) || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

// The value of a percent escape's digit: its place in kHexDigits (lower-case
// letters read as upper-case), -2 for a byte not in the table (a failed
// search's -1, less one as for every digit), and 0 for a digit missing at the
// end of the text (an empty search text is found at position 1).
int HexDigitValue(std::string_view text, size_t at) {
  static constexpr auto kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-2);
    for (int i = 0; i < 16; ++i) {
      values[static_cast<unsigned char>(kHexDigits[i])] = static_cast<signed char>(i);
      const char lower = static_cast<char>(kHexDigits[i] - 'A' + 'a');
      if (i >= 10) values[static_cast<unsigned char>(lower)] = static_cast<signed char>(i);
    }
    return values;
  }();
  if (at >= text.size()) return 0;
  return kValues[static_cast<unsigned char>(text[at])];
}

}  // namespace

std::string GbkToUtf8(std::string_view bytes) { return platform::GbkToUtf8(bytes); }

std::string UrlEncode(std::string_view text, bool keepPlain, bool asUtf8) {
  const std::string bytes = asUtf8 ? std::string(text) : platform::Utf8ToGbk(text);
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (keepPlain && KeptPlain(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return out;
}

Bytes PercentDecode(std::string_view text) {
  Bytes out(text.size(), '\0');  // never longer than the text
  char* const begin = out.data();
  char* write = begin;
  const char* const s = text.data();
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    // Bytes up to the next escape stand for themselves.
    const void* found = std::memchr(s + i, '%', size - i);
    const size_t escape = found ? static_cast<size_t>(static_cast<const char*>(found) - s) : size;
    std::memcpy(write, s + i, escape - i);
    write += escape - i;
    i = escape;
    // Escapes mostly come in runs (a character's UTF-8 bytes).
    while (i < size && s[i] == '%') {
      const int value = HexDigitValue(text, i + 1) * 16 + HexDigitValue(text, i + 2);
      const auto byte = static_cast<unsigned char>(value & 0xFF);
      if (byte != 0) *write++ = static_cast<char>(byte);
      i += 3;
    }
  }
  out.resize(static_cast<size_t>(write - begin));
  return out;
}

std::string UrlDecode(std::string_view text) { return platform::RepairUtf8(PercentDecode(text)); }

}  // namespace vellox::text
