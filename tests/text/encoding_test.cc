/*
 * Tests URL escaping and unescaping, code page 936 conversion in text/encoding.h, and RepairUtf8
 * from the platform layer. Table tests pair each input with the expected bytes and a reason passed
 * to SCOPED_TRACE. Results are compared as hex strings, so a failure shows byte values. Two tests
 * judge against glibc iconv: a random mix of pieces for RepairUtf8, and a sweep over every code
 * page 936 code in both directions.
 */
#include "text/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/icu_code_pages.h"

namespace vellox::text {
namespace {

// 中 (U+4E2D) in code page 936 and in UTF-8; two characters code page 936
// lacks: 🎬 (U+1F3AC) and 𠀀 (U+20000, a rare CJK character).
const std::string kZhong = "\xD6\xD0";
const std::string kZhongUtf8 = "\xE4\xB8\xAD";
const std::string kClapper = "\xF0\x9F\x8E\xAC";
const std::string kRareCjk = "\xF0\xA0\x80\x80";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Each byte becomes two upper-case hex digits and a space, so "\xE4\xB8" gives "E4 B8 "; buffer[4]
// holds exactly that plus the terminator.
std::string Hex(const std::string& s) {
  std::string out;
  char buffer[4];
  for (const char c : s) {
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
    out += buffer;
  }
  return out;
}

TEST(UrlEncodeTest, EncodesAsTheSitesExpect) {
  // clang-format off
  struct Case {
    std::string text;
    bool keep_plain, as_utf8;
    std::string expected;
    const char* why;
  } cases[] = {
      {"a b/c", true, false, "a%20b/c", "space is %20, never +; / stays"},
      {kZhongUtf8, true, true, "%E4%B8%AD", "a Chinese character goes out as UTF-8"},
      {kZhongUtf8, true, false, "%D6%D0", "or as its code page 936 bytes"},
      {kClapper + kRareCjk, true, true, "%F0%9F%8E%AC%F0%A0%80%80", "characters beyond the BMP as themselves"},
      {kClapper, true, false, "%3F", "what code page 936 lacks is ? there"},
      {",-./09AZaz", true, false, ",-./09AZaz", "the plain ranges stay"},
      {",-./09AZaz", false, false, "%2C%2D%2E%2F%30%39%41%5A%61%7A", "without keepPlain all goes"},
      {"+:[{_~", true, true, "%2B%3A%5B%7B%5F%7E", "bytes just outside the plain ranges"},
      {"\n", true, true, "%0A", "values below 0x10 get a leading zero"},
      {"\xE2\x82\xAC", true, false, "%80", "the euro sign is 0x80 in code page 936"},
      {"", true, true, "", "empty stays empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case's keep_plain and as_utf8 are UrlEncode's second and third arguments.
    EXPECT_EQ(UrlEncode(c.text, c.keep_plain, c.as_utf8), c.expected);
  }
}
// clang-format on

TEST(UrlEncodeTest, EveryByteValue) {
  for (int value = 1; value < 256; ++value) {
    SCOPED_TRACE(value);
    const std::string byte(1, static_cast<char>(value));
    char escaped[4];
    // "%%%02X" writes a literal % and two upper-case digits: value 10 gives "%0A".
    std::snprintf(escaped, sizeof escaped, "%%%02X", value);
    EXPECT_EQ(UrlEncode(byte, false, true), escaped);
    // 0x2C through 0x39 are ",-./" and the digits 0 to 9; with keep_plain these and the ASCII
    // letters pass unchanged.
    const bool plain = (value >= 0x2C && value <= 0x39) || (value >= 'A' && value <= 'Z') ||
                       (value >= 'a' && value <= 'z');
    EXPECT_EQ(UrlEncode(byte, true, true), plain ? byte : std::string(escaped));
    if (value < 0x80) {
      // The one-argument form must escape every ASCII byte, letters included.
      EXPECT_EQ(UrlEncode(byte), escaped) << "ASCII is the same in code page 936";
    }
  }
}

// By these cases, a missing hex digit counts as 0: "%3" gives 3 * 16 + 0 = 0x30, the character 0.
TEST(UrlDecodeTest, DecodesEscapesThenReadsUtf8) {
  // clang-format off
  struct Case {
    std::string text, expected;
    const char* why;
  } cases[] = {
      {"%e4%b8%ad", kZhongUtf8, "lower-case hex digits"},
      {"%E4%B8%AD", kZhongUtf8, "upper-case hex digits"},
      {"%F0%9F%8E%AC %F0%A0%80%80", kClapper + " " + kRareCjk, "characters beyond the BMP as themselves"},
      {"a+b%2Fc", "a+b/c", "+ is not a space"},
      {kZhongUtf8 + "x" + kClapper, kZhongUtf8 + "x" + kClapper, "raw UTF-8 is read as such"},
      {"ab%", "ab", "a lone % at the end gives a zero byte, which vanishes"},
      {"a%4", "a@", "a missing last digit counts as 0"},
      {"%%41", kReplacement + "1", "% is no digit: -2 * 16 + 4 = 0xE4, a stray UTF-8 lead byte"},
      {"%G1z", kReplacement + "z", "a non-digit counts as -2: 0xE1, a stray UTF-8 lead byte"},
      {"%D6%D0", kReplacement + kReplacement, "code page 936 bytes are no UTF-8"},
      {"%00a", "a", "an escaped zero appends nothing"},
      {"%3", "0", "one digit at the very end"},
      {"e%CC%81", "e\xCC\x81", "a base letter and a combining accent stay as they are"},
      {"", "", "empty stays empty"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Comparing as hex makes bytes such as U+FFFD's visible in a failure message.
    EXPECT_EQ(Hex(UrlDecode(c.text)), Hex(c.expected));
  }
}

TEST(CodePageTest, GbkToUtf8) {
  // clang-format off
  struct Case {
    std::string gbk, utf8;
    const char* why;
  } cases[] = {
      {"", "", "empty"},
      {"abc " + kZhong, "abc " + kZhongUtf8, "ASCII and a Chinese character"},
      {"\x80", "\xE2\x82\xAC", "0x80 is the euro sign"},
      {"\xA1\xA1", "\xE3\x80\x80", "the full-width space"},
      {"a\x81", "a" + kReplacement, "a lead byte without its trail byte"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A lone lead byte at the end becomes one U+FFFD rather than being dropped.
    EXPECT_EQ(Hex(GbkToUtf8(c.gbk)), Hex(c.utf8));
  }
}

// By these cases, a sequence cut short is one mark, while overlong forms, surrogates and code
// points past U+10FFFF give one mark per byte.
TEST(RepairUtf8Test, IllFormedSequencesBecomeReplacementMarks) {
  // clang-format off
  struct Case {
    std::string bytes, repaired;
    const char* why;
  } cases[] = {
      {"", "", "empty"},
      {"abc " + kZhongUtf8 + kClapper + kRareCjk, "abc " + kZhongUtf8 + kClapper + kRareCjk, "well-formed text stays"},
      {"a\xFF" "b", "a" + kReplacement + "b", "a byte that is never UTF-8"},
      {"a\xE4\xB8" "b", "a" + kReplacement + "b", "a sequence cut short is one mark"},
      {"\xBF" "a\xE4", kReplacement + "a" + kReplacement, "stray bytes at both ends"},
      {"\xC0\x80", kReplacement + kReplacement, "an overlong zero: two marks"},
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement, "an encoded surrogate: three"},
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement, "past U+10FFFF"},
      {kZhong, kReplacement + kReplacement, "code page 936 bytes"},
      {std::string(40, 'x') + "\xFF" + std::string(40, 'y'), std::string(40, 'x') + kReplacement + std::string(40, 'y'), "inside long ASCII"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Hex(platform::RepairUtf8(c.bytes)), Hex(c.repaired));
  }
}

// Whether glibc's iconv reads all of `utf8` as UTF-8: an independent judge of
// well-formed text (no overlong form, no surrogate, nothing past U+10FFFF).
bool IconvReadsAll(const std::string& utf8) {
  // Each input byte gives at most 4 output bytes, so the buffer of size * 4 + 4 cannot fill. A
  // failed conversion therefore means ill-formed input, never lack of space.
  iconv_t to_utf32 = iconv_open("UTF-32LE", "UTF-8");
  // If iconv cannot open, every text counts as ill-formed, so the test fails.
  if (to_utf32 == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(utf8.size() * 4 + 4, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const bool all =
      iconv(to_utf32, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1);
  iconv_close(to_utf32);
  // in_left must also be 0, so input that iconv leaves unconverted at the end counts as
  // ill-formed.
  return all && in_left == 0;
}

// Whatever the bytes, what comes back is well-formed (iconv reads all of it),
// repairing it again changes nothing, and well-formed pieces stay as they
// were. The pieces, glued at random, put every kind of sequence at every
// place of the sixteen-byte blocks the check reads at once.
TEST(RepairUtf8Test, AnySoupComesBackWellFormed) {
  // clang-format off
  const std::string pieces[] = {
      "<a href=\"x\">", "a", " ", kZhong, kZhongUtf8, kZhongUtf8 + kZhongUtf8 + kZhongUtf8, kClapper,
      kRareCjk, "\x80", "\xFF", "\x81", "\xE4\xB8", "\xE4", "\xC0\x80", "\xED\xA0\x80",
      "\xED\x9F\xBF", "\xE0\xA0\x80", "\xE0\x80\x80", "\xEF\xBF\xBD", "\xC2\xA7", "\xF0\x9F",
      "\xF4\x90\x80\x80", "\xBF", "0123456789abcdef",
  };
  // clang-format on
  std::mt19937 random(65001);
  // The fixed seed builds the same 300 texts on every run, so a failure repeats.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int text = 0; text < 300; ++text) {
    std::string soup, well_formed;
    // The last piece may carry a text a little past 2000 bytes.
    while (soup.size() < 2000) {
      const std::string& piece = pieces[pick(random)];
      soup += piece;
      // Only pieces iconv accepts on their own are kept, such as kZhongUtf8 but not "\xE4\xB8".
      // Glued together they must stay well-formed, and RepairUtf8 must leave them untouched.
      if (IconvReadsAll(piece)) well_formed += piece;
    }
    const std::string repaired = platform::RepairUtf8(soup);
    // The whole input goes into the failure message as hex, so a failing case can be copied into a
    // table test.
    ASSERT_TRUE(IconvReadsAll(repaired)) << Hex(soup);
    ASSERT_EQ(platform::RepairUtf8(repaired), repaired) << Hex(soup);
    ASSERT_EQ(platform::RepairUtf8(well_formed), well_formed) << Hex(well_formed);
  }
}

// Our table against an independent converter: glibc iconv's CP936, over every
// double-byte code both define (iconv leaves out the user-defined areas, which
// map to private-use characters) and the single bytes up to 0x80.
TEST(CodePageTest, MatchesIconvCp936) {
  iconv_t iconv_cp936 = iconv_open("UTF-8", "CP936");
  ASSERT_NE(iconv_cp936, reinterpret_cast<iconv_t>(-1));
  int compared = 0;
  // Codes iconv rejects return early without counting, so only codes both define are compared.
  // GbkToUtf8 must give iconv's UTF-8, and Utf8ToGbk must turn that UTF-8 back into the code.
  auto compare = [&](const std::string& local) {
    char out[8];
    char* in_ptr = const_cast<char*>(local.data());
    size_t in_left = local.size();
    char* out_ptr = out;
    size_t out_left = sizeof out;
    // This resets the converter's state, so nothing left over from one code affects the next.
    iconv(iconv_cp936, nullptr, nullptr, nullptr, nullptr);
    if (iconv(iconv_cp936, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
      return;
    }
    const std::string utf8(out, sizeof out - out_left);
    ++compared;
    EXPECT_EQ(Hex(GbkToUtf8(local)), Hex(utf8)) << Hex(local);
    EXPECT_EQ(Hex(platform::Utf8ToGbk(utf8)), Hex(local)) << Hex(local);
  };
  // 0x80 is included as a single byte, the euro sign in this table.
  for (int byte = 1; byte <= 0x80; ++byte) compare(std::string(1, static_cast<char>(byte)));
  // Leads 0x81 to 0xFE and trails 0x40 to 0xFE without 0x7F make 126 × 190 = 23940 double-byte
  // codes.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      compare(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  iconv_close(iconv_cp936);
  // The lower bound makes sure iconv defined most codes, so the loop really compared them.
  EXPECT_GT(compared, 21000) << "iconv should define the whole of GBK";
}

}  // namespace
}  // namespace vellox::text
