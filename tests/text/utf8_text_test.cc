/*
 * Checks the UTF-8 text helpers, which take 1-based byte positions but only ever match or cut on
 * whole characters. A search hit has to start and end on character boundaries; a cut whose end
 * falls inside a character ends before it, and one whose start falls inside a character starts
 * after it. A continuation byte that belongs to no sequence counts as a character of its own.
 * Input stops at the first zero byte, and PageText puts U+FFFD (EF BF BD) in place of each byte it
 * cannot read.
 */
#include "text/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellox::text {
namespace {

// 中 (3 bytes), 🎬 (U+1F3AC, 4 bytes), 𠀀 (U+20000, 4 bytes), the full-width
// space U+3000 and a character whose last byte is 0x80 (U+4E00 一: E4 B8 80).
const std::string kZhong = "\xE4\xB8\xAD";
const std::string kClapper = "\xF0\x9F\x8E\xAC";
const std::string kRareCjk = "\xF0\xA0\x80\x80";
const std::string kFullSpace = "\xE3\x80\x80";
// The last byte of 一 is 0x80, so a search byte by byte for "\x80" would wrongly hit inside it.
const std::string kYi = "\xE4\xB8\x80";

// Both helpers drop everything from the first zero byte on, and PageText also turns 0xFF into the
// replacement character while leaving valid UTF-8 as it is.
TEST(Utf8TextTest, BytesAndPagesCutAtTheFirstZeroByte) {
  EXPECT_EQ(BytesAsText(std::string_view("ab\0cd", 5)), "ab");
  EXPECT_EQ(BytesAsText(std::string("\0x", 2)).size(), 0u);
  EXPECT_EQ(PageText(std::string("a\xFF\0b", 4)), "a\xEF\xBF\xBD");
  EXPECT_EQ(PageText(kZhong + kClapper), kZhong + kClapper);
}

// Example: in kClapper + kZhong the search for kZhong returns 5, after the 4 bytes of 🎬; a start
// of 2 inside 中 moves on to byte 4, where the next 中 begins.
TEST(Utf8TextTest, FindMatchesWholeCharactersOnly) {
  // clang-format off
  struct Case {
    std::string text, what;
    int start, expected;
    const char* why;
  } cases[] = {
      {"abcabc", "c", 1, 3, "first occurrence"},
      {"abcabc", "c", 4, 6, "search from a later start"},
      {"abc", "x", 1, -1, "absent"},
      {kZhong + "a", "a", 1, 4, "after a three-byte character"},
      {kClapper + kZhong, kZhong, 1, 5, "after a four-byte character"},
      {kZhong + kZhong, kZhong, 2, 4, "a start inside a character moves on to the next"},
      {kZhong, "\xB8\xAD", 1, -1, "the tail of a character is never found on its own"},
      {kZhong, "\xE4\xB8", 1, -1, "nor its head"},
      {"abc", "", 1, 1, "empty text is found at the start"},
      {"abc", "a", 0, -1, "start below 1"},
      {"abc", "a", 5, -1, "start beyond the end"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Find(c.text, c.what, c.start), c.expected);
  }
  EXPECT_EQ(FindIgnoreCase("xxABC", "abc"), 3);
  // 中 takes bytes 1 to 3, so the folded "ABC" starts at 4.
  EXPECT_EQ(FindIgnoreCase(kZhong + "ABC", "abc"), 4);
  EXPECT_EQ(Find("xxABC", "abc"), -1);
}

// Example: in "a中b", 中 takes bytes 2 to 4. Left 3 would end inside it, so only "a" is kept.
// Mid("a𠀀b", 2, 3) lies wholly inside the 4-byte character (bytes 2 to 5), so it gives empty. In
// the last case the stray 0x80 at byte 5 is a character of its own, so Mid(5, 2) gives it plus
// "b".
TEST(Utf8TextTest, CutsKeepAsciiResultsAndNeverSplitACharacter) {
  // clang-format off
  struct Case {
    std::string got, expected;
    const char* why;
  } cases[] = {
      {Mid("abcdef", 2, 3), "bcd", "ASCII: byte positions as they are"},
      {Mid("abc", 2, 30), "bc", "a count past the end"},
      {Mid("abc", 0, 2), "", "start below 1"},
      {Mid("abc", 4, 1), "", "start beyond the end"},
      {Mid("abc", 1, 0), "", "count 0"},
      {Left("abc", 2), "ab", "Left"},
      {Right("abc", 2), "bc", "Right"},
      {Right("abc", 9), "abc", "Right past the start"},
      {Left("abc", -1), "", "a negative count"},
      {Left("a" + kZhong + "b", 3), "a", "a cut ending inside a character ends before it"},
      {Left("a" + kZhong + "b", 4), "a" + kZhong, "a cut ending after it keeps it"},
      {Right("a" + kClapper, 2), "", "a cut starting inside a character starts after it"},
      {Right("a" + kClapper, 4), kClapper, "a whole four-byte character"},
      {Mid("a" + kZhong + "b", 3, 3), "b", "a start inside a character moves on"},
      {Mid("a" + kRareCjk + "b", 2, 3), "", "a cut inside one character is empty"},
      {MidToEnd(kZhong + "x", 2), "x", "MidToEnd from inside a character"},
      {Left("\x87\x87Q", 2), "\x87\x87", "stray continuation bytes are characters of their own"},
      {Mid("a\xE4\xB8\x80\x80" "b", 5, 2), "\x80" "b", "so is one after a whole sequence"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.got, c.expected);
  }
}

// Replacement is left to right without overlap, 4-byte neighbours of a removed piece stay whole,
// and the 0x80 that ends 一 is not matched.
TEST(Utf8TextTest, ReplaceIsLeftToRightWithoutOverlap) {
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(RemoveAll("x</b>y</b>", "</b>"), "xy");
  EXPECT_EQ(RemoveAll(kClapper + "</b>" + kRareCjk, "</b>"), kClapper + kRareCjk);
  EXPECT_EQ(ReplaceAll(kYi, "\x80", "z"), kYi)
      << "a continuation byte inside a character is not matched";
  EXPECT_EQ(ReplaceAllIgnoreCase("aXbx", "x", "-"), "a-b-");
}

// Empty pieces are kept except the one after a final separator, and multi-byte pieces split
// cleanly around ";".
TEST(Utf8TextTest, SplitKeepsEmptyPiecesButTheLast) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a;;b;", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(Split(";a", ";"), (V{"", "a"}));
  EXPECT_TRUE(Split("", ";").empty());
  EXPECT_EQ(Split("a\r\nb\r\n", "\r\n"), (V{"a", "b"}));
  EXPECT_EQ(Split(kZhong + ";" + kClapper, ";"), (V{kZhong, kClapper}));
}

// Trim strips the ASCII space and U+3000 from both ends in any mix. In the kYi case the two stray
// 0x80 bytes look like the tail of U+3000 but do not form a whole character, so they stay.
// RemoveBlanks drops these blanks everywhere, not only at the ends.
TEST(Utf8TextTest, TrimRemovesOnlyAsciiAndFullWidthSpaces) {
  EXPECT_EQ(Trim("  abc  "), "abc");
  EXPECT_EQ(Trim(kFullSpace + " abc" + kFullSpace + kFullSpace), "abc");
  EXPECT_EQ(Trim("\tabc\n"), "\tabc\n");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(kFullSpace), "");
  EXPECT_EQ(Trim(kYi + "\x80\x80"), kYi + "\x80\x80") << "no blank is made of pieces";
  EXPECT_EQ(RemoveBlanks(" a" + kFullSpace + "b "), "ab");
}

// Only ASCII letters change case; 中 passes through as it is.
TEST(Utf8TextTest, CaseMappingTouchesAsciiLettersOnly) {
  EXPECT_EQ(ToUpper("post" + kZhong), "POST" + kZhong);
  EXPECT_EQ(ToLower("HTTP://A"), "http://a");
}

// Whole doubles print with no fraction, so 2.0 becomes "2".
TEST(Utf8TextTest, NumbersBecomeShortDecimalText) {
  EXPECT_EQ(NumberText(int64_t{0}), "0");
  EXPECT_EQ(NumberText(int64_t{-3}), "-3");
  EXPECT_EQ(NumberText(1.5), "1.5");
  EXPECT_EQ(NumberText(2.0), "2");
}

}  // namespace
}  // namespace vellox::text
