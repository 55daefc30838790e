#include "platform/icu_code_pages.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace vellox::platform {
namespace {

constexpr char kGbkConverterName[] = "windows-936";
constexpr UChar32 kReplacement = 0xFFFD;

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenGbk() {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(kGbkConverterName, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  return converter;
}

// ICU converters keep state and are not thread-safe: one per thread, reused.
UConverter* ThreadGbk() {
  thread_local ConverterPtr converter = OpenGbk();
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

UConverter* ThreadUtf8() {
  thread_local ConverterPtr converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr utf8(ucnv_open("UTF-8", &status));
    return U_FAILURE(status) ? nullptr : std::move(utf8);
  }();
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

// The characters code page 936 maps both ways; frozen, so any thread may read it.
const USet* GbkRoundTripSet() {
  static const USet* const set = [] {
    UErrorCode status = U_ZERO_ERROR;
    USet* s = uset_openEmpty();
    ConverterPtr converter = OpenGbk();
    if (converter) ucnv_getUnicodeSet(converter.get(), s, UCNV_ROUNDTRIP_SET, &status);
    uset_freeze(s);
    return s;
  }();
  return set;
}

// Composes base + combining mark pairs whose precomposed character code page
// 936 holds; every other unit is kept as it is, copied in stretches between
// the compositions (mostly there are none).
std::u16string ComposeForGbk(std::u16string_view wide) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::u16string(wide);
  const USet* gbk = GbkRoundTripSet();
  std::u16string out;
  const UChar* s = wide.data();
  const int32_t length = static_cast<int32_t>(wide.size());
  int32_t copied = 0;  // units of `wide` already accounted for in `out`
  int32_t i = 0;
  while (i < length) {
    const int32_t base_start = i;
    UChar32 base;
    U16_NEXT(s, i, length, base);
    bool composed_any = false;
    while (i < length && s[i] >= 0x300) {
      int32_t next = i;
      UChar32 mark;
      U16_NEXT(s, next, length, mark);
      // Chinese text is the bulk; no CJK ideograph is a combining mark.
      if (mark >= 0x4E00 && mark <= 0x9FFF) break;
      if (u_getCombiningClass(mark) == 0) break;
      const UChar32 composed = unorm2_composePair(nfc, base, mark);
      if (composed < 0 || !uset_contains(gbk, composed)) break;
      base = composed;
      i = next;
      composed_any = true;
    }
    if (!composed_any) continue;
    if (out.empty()) out.reserve(wide.size());
    out.append(s + copied, static_cast<size_t>(base_start - copied));
    UChar units[U16_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U16_APPEND(units, n, U16_MAX_LENGTH, base, error);
    (void)error;  // a code point always fits U16_MAX_LENGTH units
    out.append(units, static_cast<size_t>(n));
    copied = i;
  }
  if (copied == 0) return std::u16string(wide);
  out.append(s + copied, static_cast<size_t>(length - copied));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view wide) {
  std::string out(wide.size() * 3, '\0');  // a unit gives at most three bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, wide.data(),
                     static_cast<int32_t>(wide.size()), kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::u16string GbkToUtf16(std::string_view bytes) {
  UConverter* converter = ThreadGbk();
  if (!converter) return {};
  std::u16string out(bytes.size(), u'\0');  // one byte gives at most one unit
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string Utf16ToGbk(std::u16string_view wide) {
  UConverter* converter = ThreadGbk();
  if (!converter) return {};
  std::string out(wide.size() * 2, '\0');  // one unit gives at most two bytes
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                         wide.data(), static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

// Little-endian loads put the first byte in memory in the lowest bits.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Of the lanes set in `lanes` (the high bit of a byte of a word loaded from
// memory), the position in memory of the first.
int FirstLane(uint64_t lanes) {
  return (kLittleEndian ? std::countr_zero(lanes) : std::countl_zero(lanes)) / 8;
}

// The position just after the last lane set in `lanes`, of a word loaded from
// `at`.
size_t AfterLastLane(size_t at, uint64_t lanes) {
  return at + 8 - (kLittleEndian ? std::countl_zero(lanes) : std::countr_zero(lanes)) / 8;
}

uint64_t Load(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bits of the eight bytes at `at`: a lane set for each byte of 0x80
// or more.
uint64_t HighLanes(const char* at) { return Load(at) & 0x8080808080808080u; }

// How many bytes of `bytes` from `at` on are ASCII; sixteen at a time.
size_t AsciiSpan(std::string_view bytes, size_t at) {
  const char* const data = bytes.data();
  size_t i = at;
  while (i + 16 <= bytes.size() && (HighLanes(data + i) | HighLanes(data + i + 8)) == 0) i += 16;
  for (; i + 8 <= bytes.size(); i += 8) {
    if (const uint64_t lanes = HighLanes(data + i)) return i + FirstLane(lanes) - at;
  }
  while (i < bytes.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i - at;
}

size_t CountHighBytes(std::string_view bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const auto ones = [&](size_t i) { return Load(bytes.data() + i) >> 7 & kOnes; };
  size_t count = 0;
  size_t i = 0;
  while (i + 32 <= bytes.size()) {
    // A 0 or 1 for each byte, added up lane by lane for at most 255 bytes a
    // lane, then across the lanes by the multiplications.
    uint64_t lanes = 0;
    const size_t block_end = i + std::min<size_t>((bytes.size() - i) / 32, 63) * 32;
    for (; i < block_end; i += 32) lanes += ones(i) + ones(i + 8) + ones(i + 16) + ones(i + 24);
    count += (lanes & 0x00FF00FF00FF00FFu) * 0x0001000100010001u >> 48;
    count += (lanes >> 8 & 0x00FF00FF00FF00FFu) * 0x0001000100010001u >> 48;
  }
  for (; i < bytes.size(); ++i) count += static_cast<unsigned char>(bytes[i]) >> 7;
  return count;
}

// The text between the two code pages as ICU converts it whole, with long
// stretches of ASCII copied rather than converted. Each chunk goes to ICU from
// a fresh state and is flushed at its end, which gives what the whole text
// gives as long as the converter has nothing pending where a chunk ends and
// what it gave for the chunk does not depend on the bytes after it.
//
// Both hold just after an ASCII byte. In UTF-8 it is never part of a
// multi-byte sequence, so anything pending before it ends before it. In code
// page 936 it is never a lead byte, and after a lead byte it is either taken
// as the trail byte (0x40-0x7E) or not, ending the lead byte on its own;
// either way nothing is left pending. (A chunk may not end before such a
// byte: a lead byte cut off from its trail byte would come out as U+FFFD.)
// From there every ASCII byte is a character of its own that maps to itself
// both ways, so the rest of the run is copied. So a chunk ends just after the
// first byte of a run of ASCII.
class ChunkedConversion {
 public:
  // Without a `target` converter the text goes to UTF-8. Runs of ASCII are
  // copied where they hold `row_words` whole eight-byte words: all runs of
  // 8 * `row_words` + 7 bytes or more, some shorter ones.
  ChunkedConversion(std::string_view bytes, UConverter* source, UConverter* target,
                    size_t row_words, size_t size_hint)
      : bytes_(bytes),
        source_(source),
        target_(target),
        row_words_(row_words),
        out_(size_hint, '\0') {}

  // The converted text, or nothing if ICU fails.
  std::string Run() && {
    const size_t size = bytes_.size();
    size_t at = AsciiSpan(bytes_, 0);
    Append(0, at);
    while (at < size) {
      const Chunk chunk = NextChunk(at);
      if (!Convert(at, chunk.end)) return {};
      Append(chunk.end, chunk.ascii_end - chunk.end);
      at = chunk.ascii_end;
    }
    out_.resize(written_);
    return std::move(out_);
  }

 private:
  // Bytes for ICU up to `end`, then ASCII to copy up to `ascii_end`.
  struct Chunk {
    size_t end, ascii_end;
  };

  // The chunk from `at` (a byte of 0x80 or more) ends just after the first
  // byte of the first run of ASCII that holds row_words_ whole eight-byte words
  // (counted from `at`), or of a run that ends the text; else at the end of the
  // text. A row of words is checked from its last word back: a word with a
  // byte of 0x80 or more rules out every row through it, so through text that
  // is not ASCII most words are never read.
  Chunk NextChunk(size_t at) const {
    const size_t size = bytes_.size();
    const auto high = [&](size_t i) { return HighLanes(bytes_.data() + i); };
    size_t row = at + 8;
    while (row + 8 * row_words_ <= size) {
      size_t words = row_words_;
      while (words > 0 && high(row + 8 * (words - 1)) == 0) --words;
      if (words > 0) {
        row += 8 * words;
        continue;
      }
      // The run starts after the last byte of 0x80 or more before the row;
      // the word at `at` holds one.
      size_t before = row - 8;
      while (high(before) == 0) before -= 8;
      const size_t row_end = row + 8 * row_words_;
      return {AfterLastLane(before, high(before)) + 1, row_end + AsciiSpan(bytes_, row_end)};
    }
    // The rest of the text goes to ICU, but for a run of ASCII that ends it.
    size_t last_run = size;
    while (static_cast<unsigned char>(bytes_[last_run - 1]) < 0x80) --last_run;
    return last_run < size ? Chunk{last_run + 1, size} : Chunk{size, size};
  }

  // Room for `length` more bytes of output.
  void Reserve(size_t length) {
    if (written_ + length > out_.size()) out_.resize(std::max(out_.size() * 2, written_ + length));
  }

  void Append(size_t at, size_t length) {
    Reserve(length);
    std::memcpy(out_.data() + written_, bytes_.data() + at, length);
    written_ += length;
  }

  // Converts the bytes [at, end) from a fresh state, flushed at the end.
  bool Convert(size_t at, size_t end) {
    return target_ ? ConvertEx(at, end) : ConvertToUtf8(at, end);
  }

  // Through UTF-16 a buffer at a time, with the ICU calls that DecodeToUtf16
  // and EncodeFromUtf16 make; for short chunks this is faster than going
  // through ICU's UTF-8 converter.
  bool ConvertToUtf8(size_t at, size_t end) {
    const char* in = bytes_.data() + at;
    UChar wide[1024];
    UChar* wide_end = wide;
    ucnv_resetToUnicode(source_);
    while (true) {
      UErrorCode status = U_ZERO_ERROR;
      ucnv_toUnicode(source_, &wide_end, wide + std::size(wide), &in, bytes_.data() + end, nullptr,
                     /*flush=*/true, &status);
      const bool full = status == U_BUFFER_OVERFLOW_ERROR;
      if (!full && U_FAILURE(status)) return false;
      // A lead surrogate that fills the buffer waits there for its trail.
      const int32_t held = full && U16_IS_LEAD(wide_end[-1]) ? 1 : 0;
      const int32_t units = static_cast<int32_t>(wide_end - wide) - held;
      if (!AppendUtf8(wide, units)) return false;
      if (!full) return true;
      wide[0] = wide_end[-1];
      wide_end = wide + held;
    }
  }

  bool AppendUtf8(const UChar* wide, int32_t units) {
    const size_t room = std::min<size_t>(out_.size() - written_, INT32_MAX);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out_.data() + written_, static_cast<int32_t>(room), &length, wide, units,
                       kReplacement, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      Reserve(static_cast<size_t>(length));
      status = U_ZERO_ERROR;
      u_strToUTF8WithSub(out_.data() + written_, length, &length, wide, units, kReplacement,
                         nullptr, &status);
    }
    if (U_FAILURE(status)) return false;
    written_ += static_cast<size_t>(length);
    return true;
  }

  // One ucnv_convertEx pass from the source converter to the target.
  bool ConvertEx(size_t at, size_t end) {
    const char* in = bytes_.data() + at;
    UChar pivot[1024];
    UChar* pivot_source = pivot;
    UChar* pivot_target = pivot;
    for (bool first = true;; first = false) {
      Reserve(1);
      char* out_at = out_.data() + written_;
      UErrorCode status = U_ZERO_ERROR;
      ucnv_convertEx(target_, source_, &out_at, out_.data() + out_.size(), &in, bytes_.data() + end,
                     pivot, &pivot_source, &pivot_target, pivot + std::size(pivot), first,
                     /*flush=*/true, &status);
      written_ = static_cast<size_t>(out_at - out_.data());
      if (status != U_BUFFER_OVERFLOW_ERROR) return U_SUCCESS(status);
      out_.resize(out_.size() * 2);
    }
  }

  const std::string_view bytes_;
  UConverter* const source_;
  UConverter* const target_;
  const size_t row_words_;
  std::string out_;
  size_t written_ = 0;
};

}  // namespace

std::u16string DecodeToUtf16(std::string_view bytes, CodePage from) {
  if (bytes.empty()) return {};
  return from == CodePage::kUtf8 ? Utf8ToUtf16(bytes) : GbkToUtf16(bytes);
}

std::string EncodeFromUtf16(std::u16string_view wide, CodePage to, bool compose_marks) {
  if (wide.empty()) return {};
  if (to == CodePage::kUtf8) return Utf16ToUtf8(wide);
  if (compose_marks) return Utf16ToGbk(ComposeForGbk(wide));
  return Utf16ToGbk(wide);
}

// The same conversion as DecodeToUtf16 then EncodeFromUtf16 without
// composition (same converters, same substitutions), with no page-sized UTF-16
// text in between.
std::string ConvertCodePage(std::string_view bytes, CodePage from, CodePage to) {
  if (bytes.empty()) return {};
  if (from == to) return EncodeFromUtf16(DecodeToUtf16(bytes, from), to);
  UConverter* gbk = ThreadGbk();
  if (!gbk) return {};
  // A call into ICU costs about as much as converting a few dozen bytes, more
  // of them from UTF-8, which ICU reads faster: shorter runs of ASCII are not
  // worth a call of their own.
  if (from == CodePage::kUtf8) {
    UConverter* utf8 = ThreadUtf8();
    if (!utf8) return {};
    // Code page 936 takes at most as many bytes as UTF-8.
    return ChunkedConversion(bytes, utf8, gbk, /*row_words=*/6, bytes.size()).Run();
  }
  // A double-byte character mostly becomes 3 bytes. A close size matters:
  // every fresh page of a page-sized buffer costs a fault.
  const size_t size = bytes.size() + CountHighBytes(bytes) / 2 + 16;
  return ChunkedConversion(bytes, gbk, nullptr, /*row_words=*/3, size).Run();
}

}  // namespace vellox::platform
