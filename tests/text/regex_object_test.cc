/*
 * Checks RegexObject and RegexMatcher, which run a pattern over a subject in Create and then serve
 * 1-based reads of matches and groups, byte positions and Replace. By default a match is
 * case-insensitive, multiline and global, and "." stays within a line. When Create rejects a
 * pattern, or a read goes past the data, the result is empty text, zero counts or a position of
 * -1. The tests also show that copies keep their own run, that each Create discards the one before
 * it, and that Replace understands $ references.
 */
#include "text/regex_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellox::text {
namespace {

// Calls the RegexBase interface, so the same check works on both object kinds; the result holds
// the text of `group` for each match from 1 to MatchCount.
std::vector<std::string> AllGroups(const RegexBase& regex, int group) {
  std::vector<std::string> texts;
  for (int n = 1; n <= regex.MatchCount(); ++n) texts.push_back(regex.SubMatchText(n, group));
  return texts;
}

// Patterns run as the providers run them: defaults everywhere.
TEST(RegexObjectTest, MatchingRulesTheProvidersRelyOn) {
  using Texts = std::vector<std::string>;
  // clang-format off
  struct Case {
    const char* pattern;
    const char* subject;
    // The expected texts of group 1, in match order; empty when nothing matches.
    Texts group1;
    const char* why;
  } cases[] = {
      {"<b>(.*?)</b>", "<b>one</b> and <b>two</b>", {"one", "two"},
       "a lazy group stops at the first closing text"},
      {"<b>(.*)</b>", "<b>one</b> and <b>two</b>", {"one</b> and <b>two"}, "a greedy one does not"},
      {"<b>(.*?)</b>", "<b>li\nne</b> <b>ok</b>", {"ok"}, "\".\" never crosses a line feed"},
      {"<b>(.*?)</b>\n<i>(.*?)</i>", "<b>a</b>\n<i>b</i>", {"a"}, "a spelt-out line feed does"},
      {"<b>(.*?)</b>\r\n", "<b>a</b>\r\n<b>b</b>\n", {"a"}, "a literal CR LF"},
      {"<td class=\"x\">(.*?)</td>", "<TD CLASS=\"x\">Big</TD>", {"Big"}, "case is ignored"},
      {"<b>(.)</b>", "<b>中</b><b>ab</b>", {"中"}, "\".\" is one Chinese character"},
      {"名称：(.*?)<", "名称：电影<br>名称：剧集<", {"电影", "剧集"}, "Chinese literal text"},
      {"^(\\w+)$", "one\ntwo", {"one", "two"}, "^ and $ at line breaks"},
      {"a  +(b)", "a   b", {"b"}, "runs of blanks"},
      {"\\[(.*?)\\]\\{(\\d+)\\}", "[x]{12}", {"x"}, "escaped brackets and braces"},
      {"{(.*?)}", "{x}", {"x"}, "a brace that is no repetition is literal"},
      {"href=\\\"(.*?)\\\"", "href=\"/a\"", {"/a"}, "escaped quotes"},
      {"<p>(.*?)</p>", "no paragraphs here", {}, "nothing found"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Create is given only pattern and subject here, so the defaults apply: case-insensitive, ^
    // and $ at line breaks, and every match found.
    RegexObject regex;
    EXPECT_TRUE(regex.Create(c.pattern, c.subject));
    EXPECT_EQ(AllGroups(regex, 1), c.group1);
    // The other object kind runs on the same case and must return the same groups.
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.Create(c.pattern, c.subject));
    EXPECT_EQ(AllGroups(matcher, 1), c.group1) << "both object kinds agree";
  }
}

// Create's later arguments are, in order, case-sensitive, multiline and global; each call turns
// one of them away from its default.
TEST(RegexObjectTest, OptionsOfCreate) {
  RegexObject regex;
  EXPECT_TRUE(regex.Create("<B>(.*?)</B>", "<b>x</b><B>y</B>", /*caseSensitive=*/true));
  EXPECT_EQ(AllGroups(regex, 1), std::vector<std::string>{"y"});
  EXPECT_TRUE(regex.Create("^b", "a\nb", false, /*multiline=*/false));
  EXPECT_EQ(regex.MatchCount(), 0) << "without multiline ^ is the start of the subject only";
  EXPECT_TRUE(regex.Create("(\\d)", "1 2 3", false, true, /*global=*/false));
  EXPECT_EQ(AllGroups(regex, 1), std::vector<std::string>{"1"});
}

// An unclosed group, a stray parenthesis, a lookahead, a back reference and a doubled quantifier
// are all rejected. Every read then answers empty or zero, but GetPattern still returns the text
// as given.
TEST(RegexObjectTest, RejectedPatternReadsEmpty) {
  for (const char* pattern : {"<b>(.*?</b>", "a)", "(?=a)", "(a)\\1", "a**"}) {
    SCOPED_TRACE(pattern);
    RegexObject regex;
    EXPECT_FALSE(regex.Create(pattern, "<b>a</b> a aa"));
    EXPECT_EQ(regex.MatchCount(), 0);
    EXPECT_EQ(regex.SubMatchCount(), 0);
    EXPECT_TRUE(regex.SubMatchText(1, 1).empty());
    EXPECT_TRUE(regex.MatchText(1).empty());
    EXPECT_TRUE(regex.Replace("x").empty());
    EXPECT_EQ(regex.GetPattern(), pattern) << "the engine still holds the pattern";
  }
}

// For "(a)|(b)" over "a b" there are two matches with two groups each, and in match 2 only group 2
// took part. Group 0, match 0 and indexes past the counts all read as empty text, and
// SubMatchCount falls to 0 after a run that finds nothing, even though the pattern has a group.
TEST(RegexObjectTest, ReadsOutOfRangeAndNonParticipatingGroups) {
  RegexObject regex;
  EXPECT_TRUE(regex.GetPattern().empty());
  EXPECT_EQ(regex.MatchCount(), 0) << "before any Create";
  EXPECT_TRUE(regex.SubMatchText(1, 1).empty());
  ASSERT_TRUE(regex.Create("(a)|(b)", "a b"));
  ASSERT_EQ(regex.MatchCount(), 2);
  EXPECT_EQ(regex.SubMatchCount(), 2);
  EXPECT_EQ(regex.SubMatchText(2, 2), "b");
  EXPECT_TRUE(regex.SubMatchText(2, 1).empty()) << "group 1 took no part in match 2";
  EXPECT_TRUE(regex.SubMatchText(1, 3).empty()) << "no third group";
  EXPECT_TRUE(regex.SubMatchText(1, 0).empty());
  EXPECT_TRUE(regex.SubMatchText(3, 1).empty());
  EXPECT_TRUE(regex.MatchText(0).empty());
  EXPECT_TRUE(regex.MatchText(3).empty());
  EXPECT_EQ(regex.MatchText(2), "b");
  ASSERT_TRUE(regex.Create("<p>(.*?)</p>", "none"));
  EXPECT_EQ(regex.SubMatchCount(), 0) << "no match, no groups";
}

// Positions are 0-based byte offsets into the subject: 中文 takes 6 bytes, so the match starts at 6
// and its group, after "<b>", at 9. A match that does not exist sets the position to -1.
TEST(RegexObjectTest, PositionsAreByteOffsets) {
  RegexObject regex;
  ASSERT_TRUE(regex.Create("<b>(.*?)</b>", "中文<b>名x</b>"));
  int position = 99;
  EXPECT_EQ(regex.MatchText(1, &position), "<b>名x</b>");
  EXPECT_EQ(position, 6) << "two three-byte characters before it";
  EXPECT_EQ(regex.SubMatchText(1, 1, &position), "名x");
  EXPECT_EQ(position, 9);
  regex.SubMatchText(2, 1, &position);
  EXPECT_EQ(position, -1);
}

// Positions far into a page: after kilobytes of Chinese text, with
// characters of every UTF-8 length on the way, every match reports the byte
// offset at which it stands in the subject.
TEST(RegexObjectTest, PositionsFarIntoAPage) {
  // clang-format off
  struct Case {
    // Before each of the four matches the filler is repeated `repeat` times, and `expected`
    // records the page size just before each "<b>名</b>" (10 bytes). With "中文" ×1500 the first
    // match is at 9000 and its group at 9003, and the second match is at 9000 + 10 + 9000 = 18010.
    const char* filler;  // repeated before each match
    int repeat;
    const char* why;
  } cases[] = {
      {"中文", 1500, "9000 bytes of Chinese before each match"},
      {"a中", 2731, "a three-byte character across every 4 KB"},
      {"\xC2\xA7\xE2\x82\xAC-", 900, "two- and three-byte UTF-8 (\u00A7, the euro sign)"},
      {"", 0, "matches right after each other"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string filler;
    for (int i = 0; i < c.repeat; ++i) filler += c.filler;
    std::string page;
    std::vector<int> expected;
    for (int n = 0; n < 4; ++n) {
      page += filler;
      expected.push_back(page.size());
      page += "<b>名</b>";
    }
    RegexObject regex;
    ASSERT_TRUE(regex.Create("<b>(.*?)</b>", page));
    ASSERT_EQ(regex.MatchCount(), 4);
    for (int n = 1; n <= 4; ++n) {
      int position = -1;
      regex.MatchText(n, &position);
      EXPECT_EQ(position, expected[n - 1]) << "match " << n;
      regex.SubMatchText(n, 1, &position);
      EXPECT_EQ(position, expected[n - 1] + 3) << "group of match " << n;
    }
  }
}

// Objects over one page share it; a different page, or the same
// object's page changed in one byte, is matched afresh.
TEST(RegexObjectTest, ObjectsOverOneOrTwoSubjects) {
  // a and c run different patterns over the same subject and b runs over another; running b again
  // over the first subject must give a's answer.
  const std::string first = "<b>甲</b><b>乙</b>";
  const std::string second = "<b>丙</b>";
  RegexObject a, b, c;
  ASSERT_TRUE(a.Create("<b>(.*?)</b>", first));
  ASSERT_TRUE(b.Create("<b>(.*?)</b>", second));
  ASSERT_TRUE(c.Create("b>(.)<", first));
  EXPECT_EQ(AllGroups(a, 1), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(AllGroups(b, 1), std::vector<std::string>{"丙"});
  EXPECT_EQ(AllGroups(c, 1), (std::vector<std::string>{"甲", "乙"}));
  ASSERT_TRUE(b.Create("<b>(.*?)</b>", first));
  EXPECT_EQ(AllGroups(b, 1), (std::vector<std::string>{"甲", "乙"}));

  // 丁 and 乙 are both 3 bytes long, so the changed page has the same length as the first and
  // differs only in content; a, run again, must see 丁 and not reuse its earlier run.
  std::string changed = first;
  changed = ReplaceAll(changed, "乙", "丁");
  ASSERT_EQ(changed.size(), first.size());
  ASSERT_TRUE(a.Create("<b>(.*?)</b>", changed));
  EXPECT_EQ(AllGroups(a, 1), (std::vector<std::string>{"甲", "丁"}));
  EXPECT_EQ(AllGroups(c, 1), (std::vector<std::string>{"甲", "乙"})) << "c keeps its own run";
}

// "x*" matches empty before 中, empty before a, then "x", then empty at the end, which makes 4
// matches. After an empty match the search moves on one whole character, so 中 is never split, and
// Replace puts "-" at each of those four places.
TEST(RegexObjectTest, EmptyMatchesAdvanceOneCharacter) {
  RegexObject regex;
  ASSERT_TRUE(regex.Create("x*", "中ax"));
  EXPECT_EQ(regex.MatchCount(), 4) << "before 中, before a, x, and at the very end";
  EXPECT_EQ(regex.Replace("-"), "-中-a--");
  ASSERT_TRUE(regex.Create("", ""));
  EXPECT_EQ(regex.MatchCount(), 1) << "an empty pattern matches the empty subject once";
}

// A copy taken before the second Create still reports three matches, so its results are its own.
TEST(RegexObjectTest, SecondCreateReplacesTheFirst) {
  RegexObject regex;
  ASSERT_TRUE(regex.Create("<b>(.*?)</b>", "<b>1</b><b>2</b><b>3</b>"));
  ASSERT_EQ(regex.MatchCount(), 3);
  RegexObject copy = regex;
  ASSERT_TRUE(regex.Create("<i>(.*?)</i>", "<b>1</b><i>x</i>"));
  EXPECT_EQ(AllGroups(regex, 1), std::vector<std::string>{"x"});
  EXPECT_EQ(regex.GetPattern(), "<i>(.*?)</i>");
  EXPECT_EQ(copy.MatchCount(), 3) << "a copy keeps the run it was made from";
  EXPECT_FALSE(regex.Create("(", "<i>x</i>"));
  EXPECT_EQ(regex.MatchCount(), 0) << "a failed Create also discards the earlier run";
}

// With quoteEscape set, every "#引号" marker in the pattern becomes a double quote before compiling,
// as GetPattern shows, so the quoted link matches; without it the marker is literal and matches
// the second link instead.
TEST(RegexObjectTest, QuoteEscape) {
  const std::string page = "<a href=\"/x\">a</a> <a href=#引号/y#引号>b</a>";
  const std::string marked = "href=#引号(.*?)#引号";
  RegexObject regex;
  ASSERT_TRUE(regex.Create(marked, page, false, true, true, /*quoteEscape=*/true));
  EXPECT_EQ(AllGroups(regex, 1), std::vector<std::string>{"/x"});
  EXPECT_EQ(regex.GetPattern(), "href=\"(.*?)\"");
  ASSERT_TRUE(regex.Create(marked, page));
  EXPECT_EQ(AllGroups(regex, 1), std::vector<std::string>{"/y"}) << "the marker is literal text";
}

// $n, $& (whole match), $` and $' (text before and after), and $$ (a literal dollar) are expanded;
// a $ that names nothing is kept as written. Two digits are read as one group number when that
// group exists, so "$01" is group 1, and otherwise only one digit is read, so "$10" with one group
// gives "a0".
TEST(RegexObjectTest, ReplaceSyntax) {
  // clang-format off
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
    const char* why;
  } cases[] = {
      {"(\\w+)@(\\w+)", "a@b c@d", "$2@$1", "b@a d@c", "numbered groups"},
      {"(a)", "xax", "[$&]", "x[a]x", "the whole match"},
      {"a", "xay", "$`|$'", "xx|yy", "the text before and after the match"},
      {"a", "a", "$$1", "$1", "a doubled dollar is one"},
      {"(a)", "a", "$0$2$x$", "$0$2$x$", "a dollar with nothing it names stays"},
      {"(a)", "a", "$01", "a", "two digits naming a group"},
      {"(a)", "a", "$10", "a0", "two digits naming no group fall back to one"},
      {"(a)|(b)", "b", "<$1>", "<>", "a group that took no part is empty"},
      {"(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)", "abcdefghijk", "$11$1", "ka", "group eleven"},
      {"中", "中文中", "字", "字文字", "UTF-8 text in and out"},
      {"(.)x", "🎬x𠀀x", "[$1]", "[🎬][𠀀]", "characters outside code page 936 as themselves"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Create(c.pattern, c.subject));
    EXPECT_EQ(matcher.Replace(c.replacement), c.expected);
  }
  // With global off only the first "a" is replaced.
  RegexMatcher first_only;
  ASSERT_TRUE(first_only.Create("a", "aaa", false, true, /*global=*/false));
  EXPECT_EQ(first_only.Replace("b"), "baa");
}

// The texts read back are the subject's own bytes: a character code page 936
// lacks comes back as itself, and "." takes it whole.
TEST(RegexObjectTest, CharactersOutsideCodePage936) {
  // Emoji and the rare CJK character come back as the subject's own UTF-8 bytes, and "(.)" takes
  // each four-byte character whole.
  RegexObject regex;
  ASSERT_TRUE(regex.Create("<b>(.*?)</b>(.)", "<b>星际 🎬</b>𠀀<b>𠀀</b>🎬"));
  EXPECT_EQ(AllGroups(regex, 1), (std::vector<std::string>{"星际 🎬", "𠀀"}));
  EXPECT_EQ(AllGroups(regex, 2), (std::vector<std::string>{"𠀀", "🎬"}));
}

TEST(RegexObjectTest, LongLinePageIsLinear) {
  // A megabyte on one line with a match at either end and an unclosed tag in
  // between: a backtracking engine would crawl or overflow its stack here.
  std::string page = "<b>first</b>";
  for (int i = 0; i < 100000; ++i) page += "<b>open ";
  page += "<b>last</b>";
  RegexObject regex;
  // The class [^<] makes each lazy group stop at the next "<", so every unclosed "<b>open " fails
  // at once and only the first and last tags match.
  ASSERT_TRUE(regex.Create("<b>([^<]*?)</b>", page));
  EXPECT_EQ(AllGroups(regex, 1), (std::vector<std::string>{"first", "last"}));
}

}  // namespace
}  // namespace vellox::text
