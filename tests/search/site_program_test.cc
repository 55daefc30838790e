#include "search/site_program.h"

#include <gtest/gtest.h>

#include "search/site_roots.h"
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

std::shared_ptr<const SiteProgram> ProgramOf(const char* id) {
  const DefinitionSet set = LoadDefinitionSet("");
  const SiteDefinition* definition = set.Find(id);
  if (definition == nullptr) return nullptr;
  return SiteProgram::Compile(*definition);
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
