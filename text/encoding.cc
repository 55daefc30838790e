#include "text/encoding.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/icu_code_pages.h"

namespace vellox::text {
namespace {

using platform::CodePage;

std::optional<CodePage> ToPlatform(int codePage) {
  switch (codePage) {
    case kCodePageSystemAnsi:
    case kCodePageLocal: return CodePage::kGbk;
    case kCodePageUtf8: return CodePage::kUtf8;
    default: return std::nullopt;
  }
}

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

LocalText LocalText::FromUtf8(std::string_view utf8) { return Utf8ToLocal(LocalText(utf8)); }

std::string LocalText::ToUtf8() const { return LocalToUtf8(*this).bytes(); }

WideText TextToWide(const LocalText& text, int codePage) {
  const std::optional<CodePage> from = ToPlatform(codePage);
  if (!from) return {};
  WideText wide = platform::DecodeToUtf16(text.view(), *from);
  wide.push_back(u'\0');
  return wide;
}

LocalText WideToText(const WideText& wide, int codePage) {
  const std::optional<CodePage> to = ToPlatform(codePage);
  if (!to) return {};
  std::u16string_view units(wide);
  units = units.substr(0, units.find(u'\0'));
  return LocalText(platform::EncodeFromUtf16(units, *to));
}

WideText Utf8BytesToWide(const Bytes& utf8) {
  return platform::DecodeToUtf16(utf8, CodePage::kUtf8);
}

LocalText WideToLocal(const WideText& wide) {
  return LocalText(platform::EncodeFromUtf16(wide, CodePage::kGbk, /*compose_marks=*/true));
}

// Local text holds no zero byte, so these give what WideToText(TextToWide(...))
// gives, without a page-sized wide text in between.
LocalText LocalToUtf8(const LocalText& text) {
  return LocalText(platform::ConvertCodePage(text.view(), CodePage::kGbk, CodePage::kUtf8));
}

LocalText Utf8ToLocal(const LocalText& utf8) {
  return LocalText(platform::ConvertCodePage(utf8.view(), CodePage::kUtf8, CodePage::kGbk));
}

LocalText Utf8BytesToLocal(const Bytes& utf8) { return WideToLocal(Utf8BytesToWide(utf8)); }

LocalText UrlEncode(const LocalText& text, bool keepPlain, bool asUtf8) {
  const std::string bytes = asUtf8 ? LocalToUtf8(text).bytes() : text.bytes();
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
  return LocalText(out);
}

LocalText UrlDecode(const LocalText& text) {
  const std::string_view s = text.view();
  Bytes out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Bytes up to the next escape stand for themselves.
    const size_t escape = std::min(s.find('%', i), s.size());
    out.append(s, i, escape - i);
    if (escape == s.size()) break;
    const int value = HexDigitValue(s, escape + 1) * 16 + HexDigitValue(s, escape + 2);
    const auto byte = static_cast<unsigned char>(value & 0xFF);
    if (byte != 0) out.push_back(static_cast<char>(byte));
    i = escape + 3;
  }
  return Utf8BytesToLocal(out);
}

}  // namespace vellox::text
