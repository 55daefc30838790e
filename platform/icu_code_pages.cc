#include "platform/icu_code_pages.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace vellox::platform {
namespace {

constexpr char kGbkConverterName[] = "windows-936";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr Open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// ICU converters keep state and are not thread-safe: one per thread, reused.
UConverter* ThreadGbk() {
  thread_local ConverterPtr converter = [] {
    ConverterPtr gbk = Open(kGbkConverterName);
    UErrorCode status = U_ZERO_ERROR;
    if (gbk) ucnv_setSubstChars(gbk.get(), "?", 1, &status);
    return gbk;
  }();
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

UConverter* ThreadUtf8() {
  thread_local ConverterPtr converter = Open("UTF-8");
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

// The whole of `bytes` from one converter to the other through ICU's pivot.
std::string Convert(std::string_view bytes, UConverter* source, UConverter* target,
                    size_t size_hint) {
  if (bytes.empty() || !source || !target) return {};
  std::string out(size_hint, '\0');
  const char* in = bytes.data();
  UChar pivot[1024];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  size_t written = 0;
  for (bool first = true;; first = false) {
    char* out_at = out.data() + written;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &out_at, out.data() + out.size(), &in,
                   bytes.data() + bytes.size(), pivot, &pivot_source, &pivot_target,
                   pivot + std::size(pivot), first, /*flush=*/true, &status);
    written = static_cast<size_t>(out_at - out.data());
    if (status != U_BUFFER_OVERFLOW_ERROR) {
      if (U_FAILURE(status)) return {};
      out.resize(written);
      return out;
    }
    out.resize(out.size() * 2 + 16);
  }
}

#if defined(__SSE2__)
// Whether the sixteen bytes at `at` hold only ASCII and three-byte characters
// of leads E1-EC and EE-EF (U+1000 to U+FFFF but the surrogates): each such
// lead byte's two following bytes are continuation bytes, and every
// continuation byte follows such a lead. `carry` holds the continuation bytes
// that leads at the end of the block before expect at the start of this one
// (bits 0 and 1); on success it becomes those of this block's last leads.
bool BlockIsCommonText(const uint8_t* at, unsigned& carry) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (high == 0) return carry == 0;
  const unsigned continuation = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                       _mm_set1_epi8(static_cast<char>(0x80)))));
  // Bytes 0x80 and up, flipped into the signed range 0x00-0x7F: E1-EF are
  // 0x61-0x6F there.
  const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(flipped, _mm_set1_epi8(0x60)),
                                         _mm_cmplt_epi8(flipped, _mm_set1_epi8(0x70)));
  const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))), in_range)));
  const unsigned expected = (lead << 1) | (lead << 2) | carry;
  if ((lead | continuation) != high || (expected & 0xFFFF) != continuation) return false;
  carry = expected >> 16;
  return true;
}
#endif

// The offset of the first ill-formed sequence at or after `at`, or the size.
// Blocks of ASCII and common three-byte characters, the bulk of a Chinese
// page, are checked sixteen bytes at a time; where a block holds anything
// else, its characters go through ICU's strict reading one by one.
size_t FirstIllFormed(std::string_view bytes, size_t at) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = static_cast<int64_t>(bytes.size());
  int64_t i = static_cast<int64_t>(at);
  while (i < length) {
#if defined(__SSE2__)
    unsigned carry = 0;
    while (i + 16 <= length && BlockIsCommonText(s + i, carry)) i += 16;
    // A character the last whole block began is read again from its lead.
    i -= (carry & 2) ? 1 : (carry & 1) ? 2 : 0;
#else
    for (uint64_t word; i + 8 <= length; i += 8) {
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) break;
    }
#endif
    if (i >= length) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return static_cast<size_t>(start);
  }
  return bytes.size();
}

}  // namespace

std::string GbkToUtf8(std::string_view bytes) {
  // A double-byte character mostly becomes 3 bytes.
  return Convert(bytes, ThreadGbk(), ThreadUtf8(), bytes.size() + bytes.size() / 2 + 16);
}

std::string Utf8ToGbk(std::string_view utf8) {
  // Code page 936 takes at most as many bytes as UTF-8.
  return Convert(utf8, ThreadUtf8(), ThreadGbk(), utf8.size() + 16);
}

std::string RepairUtf8(std::string_view bytes) {
  size_t bad = FirstIllFormed(bytes, 0);
  if (bad == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = static_cast<int64_t>(bytes.size());
  size_t copied = 0;
  while (bad < bytes.size()) {
    out.append(bytes, copied, bad - copied);
    // U8_NEXT steps over one maximal part of an ill-formed sequence.
    int64_t i = static_cast<int64_t>(bad);
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.append(kReplacementUtf8);
    copied = static_cast<size_t>(i);
    bad = FirstIllFormed(bytes, copied);
  }
  out.append(bytes, copied);
  return out;
}

}  // namespace vellox::platform
