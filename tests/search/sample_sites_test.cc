// The sample sites speak each site's markup: every result page they generate
// gives complete rows through that site's own passes, and the detail pages hold
// what a double-click reads.

#include "tools/sample_sites.h"

#include <gtest/gtest.h>

#include <string>

#include "search/site_catalog.h"
#include "text/compiled_pattern.h"
#include "text/encoding.h"
#include "text/regex_object.h"

namespace vellox::tools {
namespace {

// Maps a SampleSite's integer value to an id in the built-in catalog and dereferences what Find
// returns. The tests pass only values 1 to 8.
const search::SiteProgram& SiteFor(SampleSite site) {
  static const char* const kIds[] = {"",      "site1", "site2", "site3", "site4",
                                     "site5", "site6", "pro",   "web"};
  return *search::SiteCatalog::BuiltIn()->Find(kIds[static_cast<int>(site)]);
}

TEST(SampleSitesTest, ResultPagesGiveCompleteRowsThroughEachSitesPasses) {
  const search::SiteRoots roots = search::BuiltInSiteRoots();
  // The keyword carries angle brackets, so the checks below see them come back escaped in every
  // title with no raw '<' left behind.
  const std::string keyword = "星际 <穿越>";
  for (int number = 1; number <= 8; ++number) {
    const auto site = static_cast<SampleSite>(number);
    SCOPED_TRACE("site " + std::to_string(number));
    const search::SiteProgram& program = SiteFor(site);
    // Page 1 with seven results against a local base address; each site's rows must come numbered
    // 1 to 7 with title, size and link filled.
    const std::string page = ResultPage(site, keyword, 1, 7, "http://127.0.0.1:18936");
    const auto rows =
        search::PageRows(program, search::AddressesFor(program.definition(), roots), page);
    ASSERT_EQ(rows.size(), 7u);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].number, std::to_string(i + 1));
      const std::string title = rows[i].title;
      EXPECT_NE(title.find("星际 &lt;穿越&gt;"), std::string::npos) << title;
      EXPECT_EQ(title.find('<'), std::string::npos) << "markup left in " << title;
      EXPECT_FALSE(rows[i].size.empty());
      EXPECT_FALSE(rows[i].link.empty());
    }
  }
}

TEST(SampleSitesTest, PagesAreDeterministicAndEnd) {
  // Generation depends only on the arguments, and a different keyword gives a different page.
  EXPECT_EQ(ResultPage(SampleSite::kSite4, "abc", 2, 10, "http://h"),
            ResultPage(SampleSite::kSite4, "abc", 2, 10, "http://h"));
  EXPECT_NE(ResultPage(SampleSite::kSite4, "abc", 2, 10, "http://h"),
            ResultPage(SampleSite::kSite4, "abd", 2, 10, "http://h"));
  // ResultsOnPage gives 10 on page 0, 6 on page 3, and 0 on page 4 and on a negative page.
  EXPECT_EQ(ResultsOnPage(0), 10);
  EXPECT_EQ(ResultsOnPage(3), 6);
  EXPECT_EQ(ResultsOnPage(4), 0);
  EXPECT_EQ(ResultsOnPage(-1), 0);
}

TEST(SampleSitesTest, DetailPagesHoldWhatADoubleClickReads) {
  // clang-format off
  struct Case {
    SampleSite site;
    const char* pattern;
    const char* starts;
    const char* why;
  } cases[] = {
      {SampleSite::kSite1, "\"magnetDownload\" href=\"(.*?)\" class=\"btn btn-primary\"", "magnet:?xt=",
       "site 1 magnet button"},
      {SampleSite::kSite3, "href=\"thunder://(.*?)\">", "", "site 3 thunder link"},
      {SampleSite::kSite5, "readonly>(.*?)</textarea>\n", "magnet:?xt=", "site 5 textarea"},
      {SampleSite::kSite6, "href=\"(.*?)\">使用磁力链下载</a></p>", "magnet:?xt=", "site 6 link"},
      {SampleSite::kPro, "SHARE_ID = \"(.*?)\";", "", "share id"},
      {SampleSite::kPro, "SHARE_UK = \"(.*?)\";", "", "share user"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    text::RegexObject regex;
    // The first group of each pattern is read from the site's detail page. It must be non-empty
    // and start with the given prefix: rfind at 0 is a prefix test, and an empty prefix leaves
    // only the non-empty check.
    regex.Create(c.pattern, DetailPage(c.site, "abc"));
    const std::string value = regex.SubMatchText(1, 1);
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(value.rfind(c.starts, 0), 0u) << value;
  }
}

// Every pass of every site runs on the literal-and-gap matcher, and on the
// sites' own pages, laid out in lines or on one line, it finds what RE2 finds.
TEST(SampleSitesTest, EveryPassRunsOnTheFastMatcherWithRe2sMatches) {
  using Matcher = text::CompiledRegex::Matcher;
  for (int number = 1; number <= 8; ++number) {
    const auto site = static_cast<SampleSite>(number);
    SCOPED_TRACE("site " + std::to_string(number));
    const search::SiteDefinition& definition = SiteFor(site).definition();
    // Page 0 with 200 results means each pass must match at least once per result. A second copy
    // with every newline and carriage return removed checks that both matchers still agree when
    // the text has no line breaks.
    const std::string lines =
        search::SearchPageText(definition, ResultPage(site, "星际", 0, 200, "http://h"));
    std::string one_line;
    for (char c : lines) {
      if (c != '\n' && c != '\r') one_line += c;
    }
    for (const search::PassRule& pass : definition.passes) {
      const auto regex = text::CompiledRegex::Compile(pass.pattern, false, true);
      ASSERT_NE(regex, nullptr);
      EXPECT_TRUE(regex->HasLiteralGapMatcher()) << pass.pattern;
      // kFastest and kRe2Only must return identical match lists on both layouts of the page.
      const auto fast = regex->FindMatches(lines, true, Matcher::kFastest);
      EXPECT_EQ(fast, regex->FindMatches(lines, true, Matcher::kRe2Only));
      EXPECT_GE(fast.size(), 200u) << "a match per result at least";
      EXPECT_EQ(regex->FindMatches(one_line, true, Matcher::kFastest),
                regex->FindMatches(one_line, true, Matcher::kRe2Only));
    }
  }
}

}  // namespace
}  // namespace vellox::tools
