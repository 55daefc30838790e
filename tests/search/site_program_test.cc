#include "search/site_program.h"

#include <gtest/gtest.h>

#include "search/site_roots.h"
#include "search/site_table.h"
#include "text/encoding.h"
#include "text/utf8_text.h"
#include "tools/sample_sites.h"

namespace vellox::search {
namespace {

using tools::SampleSite;

AddressValues AddressValuesOf(const SiteRoots& roots) {
  AddressValues values;
  for (const RootName& name : kRootNames) values[std::string(name.name)] = roots.*name.field;
  return values;
}

SiteRoots TestRoots() {
  SiteRoots roots = BuiltInSiteRoots();
  const char* hosts[] = {"http://one.test/",  "http://two.test/",  "http://three.test/",
                         "http://four.test/", "http://five.test/", "http://six.test/",
                         "http://pro.test/",  "http://web.test/"};
  std::string SiteRoots::*fields[] = {&SiteRoots::ResourceSiteRoot1, &SiteRoots::ResourceSiteRoot2,
                                      &SiteRoots::ResourceSiteRoot3, &SiteRoots::ResourceSiteRoot4,
                                      &SiteRoots::ResourceSiteRoot5, &SiteRoots::ResourceSiteRoot6,
                                      &SiteRoots::ProSearchRoot,     &SiteRoots::WebSearchRoot};
  for (int i = 0; i < 8; ++i) roots.*fields[i] = hosts[i];
  roots.CloudDiskRoot = "http://pan.test/";
  return roots;
}

std::vector<std::vector<std::string>> TableRows(const std::vector<ResultRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const ResultRow& row : rows) out.push_back({row.number, row.title, row.size, row.link});
  return out;
}

std::vector<std::vector<std::string>> ProgramRows(const std::vector<SiteRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const SiteRow& row : rows) {
    out.push_back({row[Field::kNumber], row[Field::kTitle], row[Field::kSize], row[Field::kLink]});
  }
  return out;
}

struct BuiltIn {
  Source source;
  SampleSite sample;
  const char* id;
};
constexpr BuiltIn kBuiltIns[] = {
    {Source::kSite1, SampleSite::kSite1, "site1"},
    {Source::kSite2, SampleSite::kSite2, "site2"},
    {Source::kSite3, SampleSite::kSite3, "site3"},
    {Source::kSite4, SampleSite::kSite4, "site4"},
    {Source::kSite5, SampleSite::kSite5, "site5"},
    {Source::kSite6, SampleSite::kSite6, "site6"},
    {Source::kProfessional, SampleSite::kPro, "pro"},
    {Source::kComprehensive, SampleSite::kWeb, "web"},
};

std::shared_ptr<const SiteProgram> ProgramOf(const char* id) {
  const DefinitionSet set = LoadDefinitionSet("");
  const SiteDefinition* definition = set.Find(id);
  if (definition == nullptr) return nullptr;
  return SiteProgram::Compile(*definition);
}

// Every built-in definition, run by the program, asks the same address and
// cuts the same rows as the site table does, on whole pages and on pages cut
// short anywhere (where later passes find fewer matches than the first).
TEST(SiteProgramTest, BuiltInDefinitionsGiveTheSiteTablesAddressesAndRows) {
  const SiteRoots roots = TestRoots();
  const AddressValues addresses = AddressValuesOf(roots);
  for (const BuiltIn& site : kBuiltIns) {
    SCOPED_TRACE(site.id);
    const auto program = ProgramOf(site.id);
    ASSERT_NE(program, nullptr);
    const SearchSite& table = SiteOf(site.source);
    for (const char* keyword : {"abc", "星际 2", ""}) {
      const std::string encoded = text::UrlEncode(keyword, true, true);
      for (int page : {-1, 0, 1, 7}) {
        EXPECT_EQ(program->SearchAddress(addresses, encoded, page),
                  SiteAddress(table, roots, encoded, page));
      }
    }
    for (int count : {0, 1, 10}) {
      const std::string page =
          tools::ResultPage(site.sample, "星际", 0, count, "http://origin.test:81");
      constexpr size_t kCuts = 37;
      for (size_t k = 0; k < kCuts; ++k) {
        const size_t cut = page.size() * (kCuts - k) / kCuts;
        const std::string_view shown = std::string_view(page).substr(0, cut);
        const std::vector<ResultRow> expected = PageRows(table, roots, shown);
        const CutResult got = program->CutRows(addresses,
                                               table.decode == SearchSite::kUrlDecode
                                                   ? text::UrlDecode(text::PageText(shown))
                                                   : text::PageText(shown),
                                               10000);
        ASSERT_EQ(ProgramRows(got.rows), TableRows(expected)) << "page cut at " << cut;
        EXPECT_EQ(got.cut, 0u);
      }
    }
  }
}

TEST(SiteProgramTest, RowsBeyondTheCapAreCountedNotKept) {
  const auto program = ProgramOf("site6");
  ASSERT_NE(program, nullptr);
  const std::string page = tools::ResultPage(SampleSite::kSite6, "k", 0, 25, "http://o.test");
  const CutResult all = program->CutRows(AddressValuesOf(TestRoots()), page, 10000);
  const CutResult capped = program->CutRows(AddressValuesOf(TestRoots()), page, 10);
  ASSERT_EQ(all.rows.size(), 25u);
  ASSERT_EQ(capped.rows.size(), 10u);
  EXPECT_EQ(capped.cut, 15u);
  EXPECT_EQ(std::vector<SiteRow>(all.rows.begin(), all.rows.begin() + 10), capped.rows);

  // The comprehensive search's second pass appends beyond the first's rows:
  // those are cut too.
  const auto web = ProgramOf("web");
  const std::string web_page = tools::ResultPage(SampleSite::kWeb, "k", 0, 12, "http://o.test");
  EXPECT_EQ(web->CutRows(AddressValuesOf(TestRoots()), web_page, 5).cut, 7u);
}

TEST(SiteProgramTest, DetailRulesOfTheBuiltInSites) {
  const AddressValues addresses = AddressValuesOf(TestRoots());
  const struct {
    const char* id;
    const char* link;
    const char* page;
    std::optional<std::string> result;
    const char* why;
  } cases[] = {
      {"site1", "http://one.test/d/1",
       R"(<a id="magnetDownload" href="magnet:?xt=1" class="btn btn-primary">)", "magnet:?xt=1",
       "the first group of the first match"},
      {"site2", "magnet:?xt=2", "", "magnet:?xt=2", "the link itself, no page"},
      {"site3", "http://three.test/t/1", R"(<a HREF="thunder://QUFh">)", "thunder://QUFh",
       "prefixed, letter case ignored"},
      {"site3", "http://three.test/t/1", "<p>nothing</p>", std::nullopt, "no match: nothing"},
      {"site5", "http://five.test/t", "<textarea readonly>magnet:?xt=5</textarea>\n",
       "magnet:?xt=5", "a line feed after the tag"},
      {"site5", "http://five.test/t", "<textarea readonly>magnet:?xt=5</textarea> \n", std::nullopt,
       "no line feed directly after it"},
      {"site6", "http://six.test/t", R"(<p><a href="magnet:?xt=6">使用磁力链下载</a></p>)",
       "magnet:?xt=6", "a Chinese anchor text"},
      {"pro", "http://pro.test/f", R"(SHARE_ID = "12"; SHARE_UK = "34";)",
       "http://pan.test/share/link?shareid=12&uk=34", "both values into the share address"},
      {"pro", "http://pro.test/f", R"(SHARE_ID = "12";)", std::nullopt, "one value missing"},
      {"web", "http://x.test/s", "", "http://x.test/s", "opened as listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto program = ProgramOf(c.id);
    ASSERT_NE(program, nullptr);
    SiteRow row;
    row[Field::kLink] = c.link;
    EXPECT_EQ(program->DetailResult(addresses, row, c.page), c.result);
  }
}

TEST(SiteProgramTest, CutsNeverSplitACharacter) {
  const struct {
    std::string_view text;
    size_t start, max;
    std::string_view expected;
  } cases[] = {
      {"uk=中文", 0, 4, "uk="},    // 4 bytes would end inside 中
      {"uk=中文", 0, 6, "uk=中"},  // whole
      {"uk=🎬x", 0, 5, "uk="},      // inside a four-byte character
      {"uk=🎬x", 0, 7, "uk=🎬"},    {"abc", 1, 30, "bc"}, {"abc", 3, 30, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtCharacter(c.text, c.start, c.max), c.expected) << c.text << " " << c.max;
  }
  EXPECT_EQ(RemoveAll("<b>a</b><b>b</b>", "</b>"), "<b>a<b>b");
  EXPECT_EQ(RemoveAll("aaa", "aa"), "a");
}

}  // namespace
}  // namespace vellox::search
