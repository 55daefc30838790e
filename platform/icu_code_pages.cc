#include "platform/icu_code_pages.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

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

uint64_t HighLanes(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word & 0x8080808080808080u;
}

// How far the run of ASCII from `at` goes; eight bytes at a time.
size_t AsciiEnd(std::string_view bytes, size_t at) {
  while (at + 8 <= bytes.size() && HighLanes(bytes.data() + at) == 0) at += 8;
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// The offset of the first ill-formed sequence at or after `at`, or the size.
size_t FirstIllFormed(std::string_view bytes, size_t at) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = static_cast<int64_t>(bytes.size());
  int64_t i = static_cast<int64_t>(AsciiEnd(bytes, at));
  while (i < length) {
    if (s[i] < 0x80) {
      i = static_cast<int64_t>(AsciiEnd(bytes, static_cast<size_t>(i)));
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
