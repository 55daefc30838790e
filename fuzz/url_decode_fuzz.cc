// UrlDecode and UrlEncode over arbitrary bytes: percent escapes cut short or
// with bad hex digits, escapes that decode to ill-formed UTF-8 or to zero
// bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/icu_code_pages.h"
#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string decoded = vellox::text::UrlDecode(input);
  // Decoding never makes more than a replacement mark (3 bytes) of an input
  // byte, and what it makes is well-formed UTF-8.
  if (decoded.size() > input.size() * 3) abort();
  if (vellox::platform::RepairUtf8(decoded) != decoded) abort();
  for (bool keep_plain : {false, true}) {
    for (bool as_utf8 : {false, true}) {
      const std::string encoded = vellox::text::UrlEncode(input, keep_plain, as_utf8);
      // An encoded text is plain ASCII.
      for (unsigned char c : encoded) {
        if (c >= 0x80 || c == 0) abort();
      }
      vellox::text::UrlDecode(encoded);
    }
  }
  return 0;
}
