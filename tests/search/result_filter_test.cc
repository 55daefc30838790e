/*
 * Checks the search-result filter piece by piece. It covers width and case folding of text,
 * reading size texts into bytes, parsing typed filter text into words, exclusions, phrases and
 * size bounds, and matching a parsed filter against a title and size. Each table-driven test runs
 * one case per row under a SCOPED_TRACE that names the case, so a failure points at the row by its
 * reason. Later tests pin the caps on filter text, term count and compared title length. They also
 * check TermMatcher against plain substring search and run ShownRows and CountShown over a fixed
 * list that includes the optional site set.
 */
#include "search/result_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "search/size_text.h"
#include "search/term_matcher.h"
#include "search/title_fold.h"

namespace vellox::search {
namespace {

// Binary units: the expected byte counts below take 1 KB as 1024 B, and cases such as ">1kb"
// against "1025 B" and "1024 B" depend on that.
constexpr double kKB = 1024;
constexpr double kMB = kKB * 1024;
constexpr double kGB = kMB * 1024;
constexpr double kTB = kGB * 1024;

TEST(FoldWidthAndCaseTest, Folds) {
  struct Case {
    std::string text;
    std::string folded;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"ＡＢＣ", "abc", "full-width capitals"},
      {"Ａｂｃ１２３！＂～", "abc123!\"~", "the whole full-width ASCII block"},
      {"Big Buck BUNNY", "big buck bunny", "ASCII capitals"},
      {"a\u3000b", "a b", "the ideographic space"},
      {"中文电影【高清】", "中文电影【高清】", "CJK text and punctuation stay"},
      {"ÀÉ Ωμ", "ÀÉ Ωμ", "only ASCII letters change case"},
      {"ｶﾀｶﾅ", "ｶﾀｶﾅ", "half-width katakana stay"},
      {"A\xFF" "B\xE4\xB8", "a\xFF" "b\xE4\xB8", "bytes that are no UTF-8 pass through"},
      {"\xEF\xBC", "\xEF\xBC", "a cut full-width character"},
      {"", "", "empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FoldWidthAndCase(c.text), c.folded);
  }
}

// The same reading as SizeInBytes over local text, with the full-width blank
// as UTF-8.
TEST(SizeInBytesTest, SizeTexts) {
  struct Case {
    std::string text;
    std::optional<double> bytes;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"23.4 GB", 23.4 * kGB, "as the sites write it"},
      {"700MB", 700 * kMB, "no blank"},
      {"1.5 kb", 1.5 * kKB, "lower case"},
      {"2 Tb", 2 * kTB, "mixed case"},
      {"512 B", 512, "bytes"},
      {"  6.8 GB ", 6.8 * kGB, "blanks around"},
      {"\u3000" "3\u3000MB\u3000", 3 * kMB, "full-width blanks around and inside"},
      {".5 GB", 0.5 * kGB, "no integer part"},
      {"未知", std::nullopt, "unknown"},
      {"", std::nullopt, "empty"},
      {"12", std::nullopt, "no unit"},
      {"3 PB", std::nullopt, "a unit not named"},
      {"1.2.3 GB", std::nullopt, "two points"},
      {"-1 GB", std::nullopt, "no sign"},
      {"1 GBs", std::nullopt, "more after the unit"},
      {"１ GB", std::nullopt, "full-width digits are no number here"},
      {std::string(28, '0') + "1 KB", kKB, "32 bytes: the longest text read"},
      {std::string(29, '0') + "1 KB", std::nullopt, "33 bytes: no size"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The last two cases bound the text length: 28 zeros plus "1 KB" is 28 + 4 = 32 bytes and
    // still reads as 1024 bytes, while one more zero makes 33 bytes and gives no size at all, even
    // though leading zeros change no value.
    const std::optional<double> bytes = SizeInBytes(c.text);
    // Presence is asserted first so that a case expecting a size never dereferences an empty
    // result; EXPECT_DOUBLE_EQ then absorbs the rounding that products such as 23.4 * kGB carry in
    // a double.
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value()) << c.text;
    if (c.bytes) {
      EXPECT_DOUBLE_EQ(*bytes, *c.bytes) << c.text;
    }
  }
}

// Typed text against one row: the table of the filter's syntax.
TEST(ResultFilterTest, TypedTextAgainstARow) {
  struct Case {
    const char* filter;
    const char* title;
    const char* size;
    bool shown;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      // Words.
      {"", "anything", "", true, "an empty filter shows every row"},
      {" \u3000 \t", "anything", "未知", true, "a blank filter too"},
      {"abc", "xx ABC yy", "1 GB", true, "a word, ASCII case folded"},
      {"ＡＢＣ", "abc", "", true, "a full-width word finds half-width text"},
      {"abc", "ＡＢＣ", "", true, "a half-width word finds full-width text"},
      {"ａbＣ", "xAＢc", "", true, "mixed widths and cases on both sides"},
      {"abc def", "def abc", "", true, "every word, in any order"},
      {"abc xyz", "abc", "", false, "every word must occur"},
      {"abc\u3000def", "def abc", "", true, "a full-width blank separates words"},
      {"电影 1080p", "某电影.1080P.mkv", "", true, "CJK and Latin words"},
      {"电视", "某电影", "", false, "CJK words compare as they are"},
      // Exclusions.
      {"-cam", "Movie CAM rip", "", false, "an excluded word"},
      {"-cam", "Movie HD", "", true, "an excluded word absent"},
      {"movie -ｃａｍ", "Movie Cam", "", false, "a full-width exclusion"},
      {"－cam", "Movie Cam", "", false, "a full-width minus excludes too"},
      {"-", "anything", "", true, "a lone minus is no term"},
      {"x-men", "X-Men", "", true, "a minus inside a word is part of it"},
      // Phrases.
      {"\"big buck\"", "Big Buck Bunny", "", true, "a phrase"},
      {"\"buck big\"", "Big Buck Bunny", "", false, "a phrase is one piece, in order"},
      {"buck big", "Big Buck Bunny", "", true, "the same as two words"},
      {"\u201C" "big buck" "\u201D", "Big Buck Bunny", "", true, "typographic quotes"},
      {"＂big buck＂", "Big Buck Bunny", "", true, "full-width quotes"},
      {"\"big buck", "Big Buck Bunny", "", true, "an unclosed quote runs to the end"},
      {"-\"big buck\"", "Big Buck Bunny", "", false, "an excluded phrase"},
      {"-\"big buck\"", "Big Bunny Buck", "", true, "an excluded phrase absent"},
      {"\"\" \" \"", "anything", "", true, "empty and blank phrases are no terms"},
      {"\"bunny\"x", "Big Buck Bunny x", "", true, "a phrase ends at its quote"},
      // Size bounds.
      {">1GB", "t", "2 GB", true, "above a bound"},
      {">1GB", "t", "1 GB", false, "> is strict"},
      {">=1GB", "t", "1 GB", true, ">= takes the bound"},
      {"<1gb", "t", "1023 MB", true, "below, lower-case unit"},
      {"<1GB", "t", "1 GB", false, "< is strict"},
      {"<=1 gB", "t", "1 GB", true, "<= with a blank and mixed case"},
      {"> 1 GB", "t", "2 GB", true, "blanks after the operator"},
      {">1.5 Gb", "t", "1.6 GB", true, "a decimal bound"},
      {">1.5 Gb", "t", "1.5 GB", false, "a decimal bound, equal"},
      {">500mb", "t", "0.6 GB", true, "units compared as bytes"},
      {">1kb", "t", "1025 B", true, "1 KB = 1024 B"},
      {">1kb", "t", "1024 B", false, "1 KB = 1024 B, equal"},
      {"<2tb", "t", "1.5 TB", true, "terabytes"},
      {">0b", "t", "1 B", true, "bytes"},
      {">1GB <10GB", "t", "5 GB", true, "a range"},
      {">1GB <10GB", "t", "10 GB", false, "a range, at its top"},
      {">1GB<10GB", "t", "11 GB", false, "a range without a blank"},
      {"＞１ＧＢ", "t", "2 GB", true, "full-width operator, digits and unit"},
      {">1GB >2GB", "t", "1.5 GB", false, "the tightest lower bound holds"},
      {">=2GB >2GB", "t", "2 GB", false, "at equal bounds the strict one holds"},
      {">1GB", "t", "未知", false, "an unknown size fails a lower bound"},
      {"<1GB", "t", "", false, "and an upper one"},
      {"abc >1GB", "ABC", "2 GB", true, "a word and a bound"},
      {"abc >1GB", "ABD", "2 GB", false, "a word and a bound, the word missing"},
      // Size terms still being typed, and what is no size.
      {">", "t", "未知", true, "a lone operator has no effect"},
      {">=", "t", "未知", true, "nor has a lone >="},
      {">1", "t", "未知", true, "a number without its unit yet"},
      {">1 g", "t", "未知", true, "a unit half typed"},
      {"> foo", "foo", "未知", true, "a word after a lone operator is a word"},
      {"> foo", "bar", "未知", false, "... that must occur"},
      {">1 gbx", "gbx", "", true, "a word after a number is a word"},
      {">1gbs", "t", "", true, "letters glued to the number naming no unit: ignored"},
      {">1 PB", "t", "1 GB", false, "PB names no unit: \"pb\" is a word"},
      {">1.2.3gb", "t", "", true, "a number with two points: ignored"},
      {">abc", "t", "", true, "no number: ignored"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case runs twice, through Matches on a ResultView and through MatchesTitleAndSize, and
    // both must agree. The view has a site, but a parsed filter holds no site set, so only title
    // and size decide.
    const ResultFilter filter = ParseResultFilter(c.filter);
    // Worked bound: ">500mb" is 500 * 1048576 = 524288000 bytes, while "0.6 GB" is about 644245094
    // bytes, so that row shows.
    EXPECT_EQ(Matches(filter, ResultView{.title = c.title, .size = c.size, .site = "s"}), c.shown)
        << "filter: " << c.filter << "  title: " << c.title << "  size: " << c.size;
    EXPECT_EQ(MatchesTitleAndSize(filter, c.title, c.size), c.shown);
  }
}

TEST(ResultFilterTest, ParsedValue) {
  // Parsing folds words to half-width lower case and keeps a quoted phrase as one word with its
  // blank. It reads ">=1.5GB" and "<700 mb" into bounds whose flag is true for >= and false for <,
  // with the unit allowed after a blank and in lower case.
  ResultFilter expected;
  expected.words = {"abc", "two words", "电影"};
  expected.excluded = {"d", "x y"};
  expected.min_size = SizeBound{1.5 * kGB, true};
  expected.max_size = SizeBound{700 * kMB, false};
  EXPECT_EQ(ParseResultFilter("ＡＢＣ -Ｄ \"Two Words\" >=1.5GB -\"X Y\" <700 mb 电影"), expected);

  EXPECT_TRUE(ParseResultFilter("").MatchesEverything());
  // A lone minus, a lone operator and an empty phrase add no term, so the filter still matches
  // everything.
  EXPECT_TRUE(ParseResultFilter("  - > \"\"").MatchesEverything());
  EXPECT_FALSE(ParseResultFilter("a").MatchesEverything());
  // A site set, even an empty one, counts as a restriction; the Sites test below shows that an
  // empty set shows no row.
  ResultFilter sites_only;
  sites_only.sites.emplace();
  EXPECT_FALSE(sites_only.MatchesEverything());
}

TEST(ResultFilterTest, AtMostThirtyTwoTerms) {
  std::string text;
  // kMaxFilterTerms words fill the limit exactly, so every one of them is kept.
  for (int i = 0; i < kMaxFilterTerms; ++i) text += "w" + std::to_string(i) + " ";
  EXPECT_EQ(ParseResultFilter(text).words.size(), size_t{kMaxFilterTerms});

  // With the limit already full, the exclusion and the bound after it are dropped rather than
  // displacing earlier words.
  const ResultFilter beyond = ParseResultFilter(text + "-late >1GB");
  EXPECT_EQ(beyond.words.size(), size_t{kMaxFilterTerms});
  EXPECT_TRUE(beyond.excluded.empty()) << "the 33rd term is ignored";
  EXPECT_FALSE(beyond.min_size) << "and so is the 34th";

  // Bounds and exclusions count as terms too.
  std::string bounds;
  // Here bounds alone fill the limit, so the word after them is never read.
  for (int i = 0; i < kMaxFilterTerms; ++i) bounds += ">1GB ";
  EXPECT_TRUE(ParseResultFilter(bounds + "word").words.empty());
}

TEST(ResultFilterTest, TextCutAtOneKibibyteOnACharacterBoundary) {
  // 1021 + 3 bytes: exactly the cap, read whole.
  const std::string fits = std::string(1021, 'x') + "中";
  ASSERT_EQ(fits.size(), kMaxFilterTextBytes);
  EXPECT_EQ(ParseResultFilter(fits).words, std::vector<std::string>{fits});

  // 1022 + 6 bytes: the cap falls inside 中, which is dropped whole.
  const std::string over = std::string(1022, 'x') + "中文";
  EXPECT_EQ(ParseResultFilter(over).words, std::vector<std::string>{std::string(1022, 'x')});

  // Whatever follows the cap is never read, a size bound included.
  const std::string bound_after = std::string(1024, 'y') + " >1GB";
  // 1024 y's take the whole cap, so the blank and ">1GB" fall past it and min_size stays unset,
  // while the long run still counts as one word.
  const ResultFilter filter = ParseResultFilter(bound_after);
  EXPECT_FALSE(filter.min_size);
  EXPECT_EQ(filter.words, std::vector<std::string>{std::string(1024, 'y')});
}

TEST(ResultFilterTest, TitlesReadUpToTheirCap) {
  const ResultFilter filter = ParseResultFilter("needle");
  // The title is six bytes short of kMaxComparedTitleBytes, so "needle" ends exactly on the cap.
  // One extra x pushes its last byte past the cap, and a word only partly inside is not found.
  std::string title(kMaxComparedTitleBytes - 6, 'x');
  EXPECT_TRUE(MatchesTitleAndSize(filter, title + "needle", "")) << "ends at the cap";
  EXPECT_FALSE(MatchesTitleAndSize(filter, title + "xneedle", "")) << "one byte beyond";
  EXPECT_TRUE(MatchesTitleAndSize(ParseResultFilter("-needle"), title + "xneedle", ""))
      << "an exclusion beyond the cap is not seen either";
}

// Utf8Prefix returns at most max bytes and backs off to the start of a character that the cut
// would split, as "a中" cut at 3 gives "a". Bytes that start no character are cut exactly at max.
TEST(Utf8PrefixTest, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max;
    std::string prefix;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"abc", 3, "abc", "short enough"},
      {"abc", 2, "ab", "ASCII"},
      {"a中", 3, "a", "inside a three-byte character"},
      {"a中", 4, "a中", "just after it"},
      {"a\U0001F600", 4, "a", "inside a four-byte character"},
      {"a\x80\x80\x80\x80\x80", 3, "a\x80\x80", "stray continuation bytes: cut where asked"},
      {"", 0, "", "empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Utf8Prefix(c.text, c.max), c.prefix);
  }
}

// The matcher against the plain search it stands for, on random words and
// texts over a small alphabet, so that words overlap and share prefixes:
// word by word (below kMinAutomatonWords), the automaton, and word by word
// again beyond kMaxWords.
TEST(TermMatcherTest, AgreesWithPlainSearch) {
  // The alphabet mixes one-byte letters with a three-byte character so that words overlap on
  // multi-byte pieces too. The fixed seed makes every run draw the same words and texts.
  const std::string alphabet[] = {"a", "b", "c", "中"};
  std::mt19937 random(42);
  const auto text_of = [&](size_t max_pieces) {
    std::string text;
    // pieces is drawn from 0 to max_pieces, so a random word or text may be empty.
    const size_t pieces = random() % (max_pieces + 1);
    for (size_t i = 0; i < pieces; ++i) text += alphabet[random() % 4];
    return text;
  };
  for (const size_t words : {size_t{1}, size_t{3}, TermMatcher::kMinAutomatonWords, size_t{12},
                             size_t{32}, TermMatcher::kMaxWords, TermMatcher::kMaxWords + 1}) {
    SCOPED_TRACE(words);
    for (int round = 0; round < 200; ++round) {
      std::vector<std::string> required;
      std::vector<std::string> excluded;
      for (size_t i = 0; i < words; ++i) {
        // Mostly required words, which a random text seldom holds all of when
        // there are many; a few exclusions.
        (random() % 4 == 0 ? excluded : required).push_back(text_of(words > 8 ? 2 : 3));
      }
      const TermMatcher matcher(required, excluded);
      for (int t = 0; t < 20; ++t) {
        const std::string text = text_of(60);
        bool expected = true;
        // std::string::find reports an empty word as found at 0. So an empty required word is
        // always present, and an empty excluded word fails every text, and the matcher must agree
        // on both.
        for (const std::string& w : required) expected &= text.find(w) != std::string::npos;
        for (const std::string& w : excluded) expected &= text.find(w) == std::string::npos;
        ASSERT_EQ(matcher.Passes(text), expected) << "text: " << text;
      }
    }
  }
}

class ResultListTest : public ::testing::Test {
 protected:
  // Five rows over three site names: rows 0 and 3 share a site, as do rows 2 and 4. Row 2's size
  // reads as unknown and row 3's title is full-width, so the list cases exercise folding and the
  // unknown-size rule.
  const std::vector<ResultView> rows_ = {
      {.title = "Big Buck Bunny 1080p", .size = "1.2 GB", .site = "资源站1"},
      {.title = "Big Buck Bunny CAM", .size = "700 MB", .site = "资源站2"},
      {.title = "Sintel 1080p", .size = "未知", .site = "资源站3"},
      {.title = "Ｓｉｎｔｅｌ 720p", .size = "800 MB", .site = "资源站1"},
      {.title = "Tears of Steel", .size = "3 GB", .site = "资源站3"},
  };
};

TEST_F(ResultListTest, ShownCountAndRows) {
  struct Case {
    const char* filter;
    std::vector<size_t> shown;
    const char* why;
  };
  // Worked case ">750MB": row 0 (1.2 GB), row 3 (800 MB) and row 4 (3 GB) lie above the bound. Row
  // 1 (700 MB) lies below it, and row 2's unknown size fails any bound, which leaves {0, 3, 4}.
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4}, "an empty filter shows the whole list"},
      {"bunny", {0, 1}, "a word"},
      {"-cam", {0, 2, 3, 4}, "an exclusion"},
      {"sintel", {2, 3}, "full-width titles found"},
      {">750MB", {0, 3, 4}, "a bound drops the unknown size"},
      {"1080p >1GB", {0}, "a word and a bound"},
      {"nothing", {}, "no row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ResultFilter filter = ParseResultFilter(c.filter);
    EXPECT_EQ(ShownRows(filter, rows_), c.shown);
    // CountShown pairs the number of shown rows with the list size, so its first field must equal
    // the length of ShownRows for every filter.
    EXPECT_EQ(CountShown(filter, rows_), (ShownCount{c.shown.size(), rows_.size()}));
  }
  // An empty list gives zero of zero, whatever the filter.
  EXPECT_EQ(CountShown(ParseResultFilter("x"), {}), (ShownCount{0, 0}));
}

TEST_F(ResultListTest, Sites) {
  ResultFilter filter;
  EXPECT_TRUE(ShowsSite(filter, "资源站9")) << "no site choice: every site";

  // Choosing the first and third site names drops row 1, the only row on the second.
  filter.sites.emplace();
  filter.sites->insert("资源站1");
  filter.sites->insert("资源站3");
  EXPECT_EQ(ShownRows(filter, rows_), (std::vector<size_t>{0, 2, 3, 4}));
  EXPECT_EQ(CountShown(filter, rows_), (ShownCount{4, 5}));
  EXPECT_FALSE(Matches(filter, rows_[1]));

  // With typed terms: both must pass.
  ResultFilter typed = ParseResultFilter("-1080p");
  // Site choice and typed terms combine: rows 0 and 2 hold 1080p and fall to the exclusion, and
  // row 1 falls to its site, leaving rows 3 and 4.
  typed.sites = filter.sites;
  EXPECT_EQ(ShownRows(typed, rows_), (std::vector<size_t>{3, 4}));

  // Clearing leaves the set present but empty, which shows nothing; an unset sites shows every
  // site.
  filter.sites->clear();
  EXPECT_EQ(CountShown(filter, rows_), (ShownCount{0, 5})) << "no site chosen: no row";
}

}  // namespace
}  // namespace vellox::search
