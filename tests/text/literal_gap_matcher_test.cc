// The literal-and-gap matcher against RE2 itself: for every pattern it takes,
// the matches and group bounds must be exactly RE2's.

#include "text/literal_gap_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/compiled_pattern.h"

namespace vellox::text {
namespace {

using Matcher = CompiledRegex::Matcher;

std::string Describe(const std::vector<RegexSpan>& spans, std::string_view subject) {
  std::string out;
  for (const RegexSpan& span : spans) {
    out += span.matched()
               ? "[" + std::string(subject.substr(span.begin, span.end - span.begin)) + "]"
               : "<none>";
  }
  return out;
}

// Runs `pattern` over `subject` on both matchers and expects the same spans;
// returns them as text for checks of the answer itself.
std::string BothAgree(std::string_view pattern, std::string_view subject, bool case_sensitive) {
  const auto regex = CompiledRegex::Compile(pattern, case_sensitive, /*multiline=*/true);
  EXPECT_NE(regex, nullptr);
  if (!regex) return {};
  EXPECT_TRUE(regex->HasLiteralGapMatcher()) << "not taken: " << pattern;
  EXPECT_TRUE(regex->Re2Accepts());
  const auto fast = regex->FindMatches(subject, true, Matcher::kFastest);
  const auto re2 = regex->FindMatches(subject, true, Matcher::kRe2Only);
  EXPECT_EQ(Describe(fast, subject), Describe(re2, subject));
  EXPECT_EQ(fast, re2) << "same text, other places";
  return Describe(re2, subject);
}

TEST(LiteralGapMatcherTest, SameMatchesAsRe2) {
  // clang-format off
  struct Case {
    const char* pattern;
    std::string subject;
    const char* expected;  // RE2's answer, whole match then groups, per match
    const char* why;
    bool case_sensitive = false;
  } cases[] = {
      {"<b>(.*?)</b>", "<b>one</b> <b>two</b>", "[<b>one</b>][one][<b>two</b>][two]",
       "a lazy group ends at the first closing text"},
      {"a(.*?)b(.*?)c", "a1b2\nb3c a4b5c", "[a4b5c][4][5]",
       "a line feed ends the second gap, so the first start fails whole"},
      {"x(.*?)y(.*?)z", "x1y2y3z", "[x1y2y3z][1][2y3]",
       "the nearest place that lets the rest match"},
      {"x(.*?)\ny(.*?)z", "x1\nx2\ny3z", "[x2\ny3z][2][3]", "a literal line feed"},
      {"<a href=\"(.*?)\" title=\"(.*?)\">\n", "<a href=\"/a\" title=\"t\">x\" title=\"u\">\n",
       "[<a href=\"/a\" title=\"t\">x\" title=\"u\">\n][/a][t\">x\" title=\"u]",
       "the first candidate of the second gap is not followed by the line feed"},
      {"<TD CLASS=\"x\">(.*?)</td>", "<td class=\"X\">a</TD>", "[<td class=\"X\">a</TD>][a]",
       "ASCII case folded both ways"},
      {"kiss(.*?)sk", "\xE2\x84\xAAi\xC5\xBF\xC5\xBF-\xC5\xBFK",
       "[\xE2\x84\xAAi\xC5\xBF\xC5\xBF-\xC5\xBFK][-]",
       "the Kelvin sign and the long s fold to k and s, first byte included"},
      {"kiss", "\xE2\x84\xAAiss kiss", "[kiss]", "but not when case counts", true},
      {"<B>(.*?)</B>", "<b>x</b><B>y</B>", "[<B>y</B>][y]", "case-sensitive", true},
      {"(.*?)(.*?)x", "中ab\nx", "[x][][]", "gaps with nothing between them"},
      {"a(.*?)", "ab a", "[a][][a][]", "a trailing gap takes nothing"},
      {"(.*?)", "中b", "[][][][][][]", "an empty match at every character and at the end"},
      {"", "ab", "[][][]", "the empty pattern"},
      {".*?:(.*?)<", "x: 1< y: 2<", "[x: 1<][ 1][ y: 2<][ 2]", "a leading gap"},
      {"\\[(.*?)\\]\\(\\.\\*\\?\\)", "[x](.*?)", "[[x](.*?)][x]", "escaped metacharacters"},
      {"a\\tb\\\\(.*?)\\n", "a\tb\\c\n", "[a\tb\\c\n][c]", "escaped controls and backslash"},
      {"名称：(.*?)<", "名称：电影<br>名称：剧集<", "[名称：电影<][电影][名称：剧集<][剧集]",
       "Chinese literal text"},
      {"<b>(.*?)</b>", "<b>\xFF</b><b>ok</b>", "[<b>ok</b>][ok]",
       "a byte RE2 reads as no character ends a gap (RE2 answers for such a subject)"},
      {"<b>(.*?)</b>", "<b>\xE0\x80\x80</b>", "[<b>\xE0\x80\x80</b>][\xE0\x80\x80]",
       "an overlong form is one character to RE2"},
      {"<b>(.*?)</b>", "", "", "an empty subject"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(BothAgree(c.pattern, c.subject, c.case_sensitive), c.expected);
  }
}

// A megabyte on one line holding the opening of a two-gap pattern over and
// over and its closing nowhere: every start on it fails, and each failure is
// remembered, so the search stays linear and never gives up.
TEST(LiteralGapMatcherTest, FailedStartsOnOneLongLine) {
  const char* const kPattern = "<a href=\"(.*?)\" title=\"(.*?)\">\n";
  std::string page = "<a href=\"/first\" title=\"t\">\n";
  while (page.size() < (1u << 20)) page += "<a href=\"/x\" title=\"y\"> ";
  EXPECT_EQ(BothAgree(kPattern, page, false), "[<a href=\"/first\" title=\"t\">\n][/first][t]");
  const auto pattern = LiteralGapPattern::Parse(kPattern, false);
  ASSERT_TRUE(pattern);
  LiteralGapSearch search(*pattern, page, IsRe2Readable(page));
  RegexSpan spans[3];
  EXPECT_EQ(search.Find(1, spans), LiteralGapSearch::Result::kNoMatch);
}

TEST(LiteralGapMatcherTest, GivesUpPastItsBudget) {
  const auto pattern = LiteralGapPattern::Parse("a(.*?)b", false);
  ASSERT_TRUE(pattern);
  const std::string subject = std::string(1000, 'a') + "b";
  RegexSpan spans[2];
  LiteralGapSearch tight(*pattern, subject, true, /*budget=*/100);
  EXPECT_EQ(tight.Find(0, spans), LiteralGapSearch::Result::kGaveUp);
  EXPECT_EQ(tight.Find(0, spans), LiteralGapSearch::Result::kGaveUp) << "and stays given up";
  LiteralGapSearch unreadable(*pattern, subject, /*readable=*/false);
  EXPECT_EQ(unreadable.Find(0, spans), LiteralGapSearch::Result::kGaveUp);
  LiteralGapSearch ample(*pattern, subject, true);
  ASSERT_EQ(ample.Find(0, spans), LiteralGapSearch::Result::kMatch);
  EXPECT_EQ(spans[0], (RegexSpan{0, 1001}));
}

// Readable means RE2's "(?s).*" takes the whole subject. Each case runs after
// 0 to 20 bytes of ASCII, so that it meets every place in a 16-byte block.
TEST(LiteralGapMatcherTest, ReadableAsRe2ReadsIt) {
  const auto everything = CompiledRegex::Compile("(?s).*", true, false);
  ASSERT_NE(everything, nullptr);
  // clang-format off
  const std::string cases[] = {
      "plain",
      "中文 text 中",
      "\xE0\x80\x80 \xED\xA0\x80 \xF4\x8F\xBF\xBF",  // overlong, surrogate, last code point
      "\xF4\x90\x80\x80",                            // past it, still read by RE2
      std::string("a\0b", 3),
      "\x80",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xE4\xB8",          // cut short at the end
      "\xE4\xB8x",         // cut short before ASCII
      "\xE4\xB8\xAD\xAD",  // a stray continuation byte
      "0123456789abcdef\xE4",
  };
  // clang-format on
  for (const std::string& c : cases) {
    for (size_t pad = 0; pad <= 20; ++pad) {
      const std::string subject = std::string(pad, '.') + c + (pad % 2 ? "" : "tail");
      SCOPED_TRACE(::testing::PrintToString(subject));
      const auto first = everything->FindMatches(subject, false);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(IsRe2Readable(subject), first[0] == (RegexSpan{0, subject.size()}));
    }
  }
}

TEST(LiteralGapMatcherTest, TakesOnlyLiteralTextAndLazyGaps) {
  // clang-format off
  struct Case {
    const char* pattern;
    bool case_sensitive;
    bool taken;
  } cases[] = {
      {"<a href=\"(.*?)\" class=\"download\">", false, true},
      {"<cite>文件大小：</cite><span>(.*?)</span>", false, true},
      {"a\\.b\\\"c\\/d\\_e\\ f", false, true},
      {"é(.*?)", true, true},
      {"é(.*?)", false, false},        // has a case partner
      {"\xEF\xBC\xA1", false, false},  // full-width A folds to full-width a
      {"<b>(.*)</b>", false, false},
      {"<b>(.+?)</b>", false, false},
      {"<b>.</b>", false, false},
      {"(.*?)*", false, false},
      {".*??", false, false},
      {"(.*?)?", false, false},
      {"ab*", false, false},
      {"ab\\.?", false, false},
      {"a{2}", false, false},
      {"{x}", false, false},
      {"[ab]", false, false},
      {"(ab)", false, false},
      {"(?:.*?)", false, false},
      {"a|b", false, false},
      {"^a$", false, false},
      {"\\d\\w\\s\\b", false, false},
      {"(a)\\1", false, false},
      {"\\Qa\\E", false, false},
      {"\\x41", false, false},
      {"a\\", false, false},
      {"\xFF", false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(LiteralGapPattern::Parse(c.pattern, c.case_sensitive).has_value(), c.taken);
    const auto regex = CompiledRegex::Compile(c.pattern, c.case_sensitive, true);
    if (c.taken) {
      EXPECT_TRUE(regex && regex->Re2Accepts()) << "RE2 takes what the matcher takes";
    }
  }
}

}  // namespace
}  // namespace vellox::text
