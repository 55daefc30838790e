// A site added as data: its root named in a roots file, its page read in its
// own encoding, its optional fields reaching the rows, and a double-click
// resolved by its own detail rule, all through a real loopback server.

#include "search/site_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/result_activation.h"
#include "search/site_search.h"
#include "tests/support/test_server.h"

namespace vellox::search {
namespace {

// A seventh site: GBK pages, seeders in the list, the magnet on the detail page.
constexpr char kSeventh[] = R"yaml(id: site7
caption: 资源站7
kind: resource
encoding: gbk
root: SeventhRoot
links: ['http://127.0.0.1:1/unused/']
search:
  path: 'find?q={keyword}&p={page}'
  page_offset: 1
passes:
  - pattern: '<a href="(.*?)">(.*?)</a> <i>(.*?)</i> <b>(\d+)</b>'
    rows: insert
    cells:
      - {field: link, group: 1, prefix: '{root}'}
      - {field: title, group: 2}
      - {field: size, group: 3}
      - {field: seeders, group: 4}
detail:
  find:
    download: 'id="m" href="(.*?)"'
  copy: '{download}'
)yaml";

// Loads kSeventh through the same loader that user files go through. A load error is recorded as a
// test failure, and an empty definition is returned so the callers still run and fail on their own
// assertions.
SiteDefinition Seventh() {
  LoadedDefinition loaded = LoadDefinition(kSeventh, "site7.yaml");
  if (!loaded.ok()) ADD_FAILURE() << loaded.error;
  return loaded.ok() ? *loaded.definition : SiteDefinition();
}

// The catalog reports the definition's root name as an extra address name, and ParseRoots knows
// that name only when the list is passed as its last argument.
TEST(SiteCatalogTest, AUserSitesRootIsGivenByARootsFileUnderItsOwnName) {
  const auto catalog = SiteCatalog::Of({Seventh()});
  ASSERT_NE(catalog->Find("site7"), nullptr);
  const std::vector<std::string> more = catalog->ExtraAddressNames();
  ASSERT_EQ(more, std::vector<std::string>{"SeventhRoot"});

  SiteRoots roots = BuiltInSiteRoots();
  std::string error;
  // Without the name the roots file does not know it; with it, it is a search root.
  EXPECT_FALSE(ParseRoots("SeventhRoot = http://a.example/\n", "f.roots", roots, error));
  EXPECT_EQ(error, "f.roots:1: unknown name 'SeventhRoot'");
  struct Case {
    const char* file;
    const char* error;
    const char* why;
  };
  // Both bad files are parsed with the extra names, so the failure comes from the value itself (an
  // ftp scheme) or from the repeated name, not from an unknown name.
  const Case bad[] = {
      {"SeventhRoot = ftp://a.example/\n",
       "f.roots:1: SeventhRoot: ", "its value is checked as a search root"},
      {"SeventhRoot = http://a.example/\nSeventhRoot = http://b.example/\n",
       "f.roots:2: SeventhRoot given twice (first on line 1)", "given twice"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(ParseRoots(c.file, "f.roots", roots, error, more));
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
  // Two addresses on one line are kept as one space-separated string, which AddressesFor returns
  // unchanged under the root's name.
  ASSERT_TRUE(ParseRoots("SeventhRoot = http://a.example/ http://b.example/\n", "f.roots", roots,
                         error, more))
      << error;
  EXPECT_EQ(AddressesFor(catalog->Find("site7")->definition(), roots).at("SeventhRoot"),
            "http://a.example/ http://b.example/");
  // With no roots file naming it, the definition's own addresses serve.
  EXPECT_EQ(
      AddressesFor(catalog->Find("site7")->definition(), BuiltInSiteRoots()).at("SeventhRoot"),
      "http://127.0.0.1:1/unused/");
}

// The root points at the test server's /s7/ prefix, so the search path, the row links joined with
// {root} and the detail requests all reach the routes registered here.
TEST(SiteCatalogTest, ASeventhSiteIsSearchedAndResolvedByItsDefinition) {
  testing::TestServer server;
  // "星际" in GBK is D0 C7 BC CA.
  server.Route("/s7/find", [](const testing::RecordedRequest& request) {
    // The target shows the first page sent as p=1, matching page_offset 1, and the keyword
    // percent-encoded in the query.
    EXPECT_EQ(request.target, "/s7/find?q=%E6%98%9F%E9%99%85&p=1");
    // The body is GBK bytes while the titles below are compared as UTF-8 text, so the rows only
    // match if the page is read with the site's own encoding.
    return testing::Reply{200,
                          {"Content-Type: text/html; charset=gbk"},
                          "<a href=\"d/1\">\xD0\xC7\xBC\xCA 1</a> <i>1 GB</i> <b>17</b>\n"
                          "<a href=\"d/2\">\xD0\xC7\xBC\xCA 2</a> <i>2 GB</i> <b>3</b>\n"};
  });
  server.Route("/s7/d/1", testing::Respond(200, {}, "<a id=\"m\" href=\"magnet:?xt=urn:btih:1\">"));
  // The second row's detail page answers 404, so its detail rule has nothing to find.
  server.Route("/s7/d/2", testing::Respond(404, {}, "gone"));

  const auto catalog = SiteCatalog::Of({Seventh()});
  SiteRoots roots = BuiltInSiteRoots();
  // roots.more supplies the extra root by name, in place of the definition's unused link.
  roots.more["SeventhRoot"] = server.url("/s7/");
  const auto cookies = http::NewMemoryCookieStore();
  const SearchEnvironment environment{
      roots, {*cookies, platform::DefaultRequestEngine()}, catalog.get()};

  SearchRequest request;
  request.site = "site7";
  request.keyword = "星际";
  const SearchOutcome outcome = RunSiteSearch(request, environment);
  EXPECT_EQ(outcome.site, "site7");
  EXPECT_EQ(outcome.caption, "资源站7");
  ASSERT_EQ(outcome.rows.size(), 2u);
  EXPECT_EQ(outcome.rows[0].title, "星际 1");
  // The link is capture group 1 with the {root} prefix: the server's /s7/ followed by d/1.
  EXPECT_EQ(outcome.rows[0].link, server.url("/s7/d/1"));
  const std::vector<std::pair<std::string, std::string>> seeders{{"seeders", "17"}};
  // Only the optional seeders cell lands in extras, as a name and value pair; title, link and size
  // are not among them.
  EXPECT_EQ(outcome.rows[0].extras, seeders);

  // The row's link is fetched and the detail find pattern applied; copy: '{download}' turns the
  // captured magnet into a kCopy resolution.
  const Resolution found = ResolveSiteRow("site7", outcome.rows[0], environment);
  EXPECT_EQ(found.action, Resolution::Action::kCopy);
  EXPECT_EQ(found.text, "magnet:?xt=urn:btih:1");
  const Resolution missing = ResolveSiteRow("site7", outcome.rows[1], environment);
  // A detail page with no download value gives a kShow message instead of a copy.
  EXPECT_EQ(missing.action, Resolution::Action::kShow);
  EXPECT_TRUE(missing.text.starts_with("未找到下载链接")) << missing.text;

  // An id no definition has is refused without a request.
  request.site = "site8";
  EXPECT_EQ(RunSiteSearch(request, environment).request.status,
            http::RequestOutcome::Status::kRefused);
  EXPECT_EQ(ResolveSiteRow("site8", outcome.rows[0], environment).text, "不支持的链接");
}

// The eight built-in sites line up with radio buttons 1 to 8 in catalog order, and SiteIdOf and
// SourceOfSite invert each other for each of them.
TEST(SiteCatalogTest, BuiltInIdsAndRadioButtonsMapBothWays) {
  const auto catalog = SiteCatalog::BuiltIn();
  ASSERT_EQ(catalog->sites().size(), 8u);
  for (int radio = 1; radio <= 8; ++radio) {
    const auto source = static_cast<Source>(radio);
    SCOPED_TRACE(radio);
    EXPECT_EQ(catalog->sites()[radio - 1]->definition().id, SiteIdOf(source));
    EXPECT_EQ(SourceOfSite(SiteIdOf(source)), source);
  }
  // The cloud kind holds exactly pro and web, in that order.
  EXPECT_EQ(catalog->IdsOf(SiteKind::kCloud), (std::vector<std::string>{"pro", "web"}));
  EXPECT_FALSE(SourceOfSite("site7").has_value());
  // With only built-in sites, the catalog reports no extra address names.
  EXPECT_TRUE(catalog->ExtraAddressNames().empty());
}

}  // namespace
}  // namespace vellox::search
