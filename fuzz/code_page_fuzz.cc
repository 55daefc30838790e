// The page repair and the code page 936 edge over arbitrary bytes: lone lead
// bytes, ill-formed UTF-8, surrogates, zero bytes in the middle of a buffer.
// What comes out as UTF-8 is well-formed: repairing it again changes nothing,
// and the regex engines read every byte of it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/icu_code_pages.h"
#include "text/encoding.h"
#include "text/literal_gap_matcher.h"

namespace platform = vellox::platform;
namespace text = vellox::text;

namespace {

void CheckWellFormed(const std::string& utf8) {
  if (platform::RepairUtf8(utf8) != utf8) abort();
  if (!text::IsRe2Readable(utf8)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string repaired = platform::RepairUtf8(bytes);
  CheckWellFormed(repaired);
  // A page is cut at its first zero byte, then repaired.
  const std::string page = text::PageText(bytes);
  if (page != platform::RepairUtf8(bytes.substr(0, bytes.find('\0')))) abort();

  CheckWellFormed(text::GbkToUtf8(bytes));
  // Code page 936 bytes of any text, read back, are well-formed too.
  const std::string gbk = platform::Utf8ToGbk(repaired);
  CheckWellFormed(text::GbkToUtf8(gbk));
  text::UrlEncode(bytes, true, false);
  return 0;
}
