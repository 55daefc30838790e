// The two providers against fixture pages served on loopback: what reaches the
// wire for each site and mode, and the rows each site's passes cut out of a
// small page that shows one rule.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/cloud_disk_search.h"
#include "search/resource_search.h"
#include "search/search_environment.h"
#include "search/site_table.h"
#include "tests/support/page_server.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::search {
namespace {

enum Tab { kFilm, kCloud };
constexpr int kPro = 1, kAll = 2;

// A row as UTF-8: columns 0..3; "{root}" in an expectation stands for the
// fixture server's origin.
using Row = testing::Utf8Row;

class ProvidersTest : public ::testing::Test {
 protected:
  ProvidersTest()
      : roots_(server_.Roots()),
        cookies_(http::NewMemoryCookieStore()),
        environment_{roots_, {*cookies_, platform::DefaultRequestEngine()}} {}

  // Runs one provider for the (trimmed) `keyword`, UTF-8.
  void Search(Tab tab, int radio, const std::string& keyword, int page = 0) {
    SearchRequest request;
    request.keyword = std::string(keyword);
    request.page_counter = page;
    if (tab == kFilm) {
      request.source = ResourceSiteSource(radio);
      outcome_ = ResourceSearch(request, environment_);
    } else {
      request.source = radio == kPro ? Source::kProfessional : Source::kComprehensive;
      outcome_ = CloudDiskSearch(request, environment_);
    }
  }

  std::vector<Row> Rows() { return testing::Utf8Rows(outcome_.rows); }

  std::string WithRoot(std::string text) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) {
      text.replace(at, 6, server_.origin());
    }
    return text;
  }

  testing::PageServer server_;
  SiteRoots roots_;
  std::unique_ptr<http::CookieStore> cookies_;
  SearchEnvironment environment_;
  SearchOutcome outcome_;
};

TEST_F(ProvidersTest, RequestTargetPerSiteAndPage) {
  // clang-format off
  struct Case {
    Tab tab;
    int radio;
    const char* keyword;
    int page;
    const char* target;
    const char* why;
  } cases[] = {
      {kFilm, 1, "abc", 0, "/site1/search/abc/currentPage/1", "site 1 asks page counter + 1"},
      {kFilm, 1, "abc", 1, "/site1/search/abc/currentPage/2", "site 1 after one next page"},
      {kFilm, 2, "abc", 0, "/site2/baike/abc/0-1.html", "site 2 asks the counter itself"},
      {kFilm, 3, "abc", 2, "/site3/search/abc/2-1.html", "site 3 on a later page"},
      {kFilm, 4, "abc", 0, "/site4/list/abc-s1d-0.html", "site 4 pieces"},
      {kFilm, 5, "abc", 1, "/site5/search/abc_ctime_1.html", "site 5 pieces"},
      {kFilm, 6, "abc", 0, "/site6/search.php?keyword=abc&page=0", "site 6 first page"},
      {kFilm, 6, "abc", 1, "/site6/search.php?keyword=abc&page=1", "site 6 after one next page"},
      {kFilm, 2, "\tabc", 0, "/site2/baike/%09abc/0-1.html", "a tab is no blank: it stays"},
      {kFilm, 3, "中文 a,b-c.d/e", 0,
       "/site3/search/%E4%B8%AD%E6%96%87%20a,b-c.d/e/0-1.html", "UTF-8 encoded, plain kept"},
      {kCloud, kPro, "abc", 0, "/pro/search.asp?wd=abc&page=0", "professional first page"},
      {kCloud, kPro, "abc", 1, "/pro/search.asp?wd=abc&page=1", "professional next page"},
      {kCloud, kPro, "", 0, "/pro/search.asp?wd=&page=0", "an empty keyword is still asked"},
      {kCloud, kAll, "abc", 0,
       "/web/web?num=12&query=abc%20&insite=pan.baidu.com%7Cyunpan.360.cn&freecode=1&page=0&ie=utf8",
       "comprehensive: the blank before &insite goes out encoded"},
      {kCloud, kAll, "", 3,
       "/web/web?num=12&query=%20&insite=pan.baidu.com%7Cyunpan.360.cn&freecode=1&page=3&ie=utf8",
       "comprehensive: an empty keyword, a later page"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const size_t before = server_.targets().size();
    Search(c.tab, c.radio, c.keyword, c.page);
    const auto targets = server_.targets();
    ASSERT_EQ(targets.size(), before + 1);
    EXPECT_EQ(targets.back(), c.target);
  }
}

TEST_F(ProvidersTest, EmptyOrFailedResponsesGiveNoRows) {
  // clang-format off
  struct Case {
    Tab tab;
    int radio;
    int status;
    const char* body;
    const char* why;
  } cases[] = {
      {kFilm, 1, 200, "", "empty page"},
      {kFilm, 6, 200, "<html>nothing here</html>", "page without matches"},
      {kCloud, kPro, 200, "", "professional: empty page"},
      {kCloud, kAll, 500, "", "comprehensive: server error"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    server_.Serve(c.body, c.status);
    Search(c.tab, c.radio, "abc");
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(outcome_.request.answered());
    EXPECT_EQ(outcome_.request.http_status, c.status);
  }
}

TEST_F(ProvidersTest, OutcomeNamesTheSourceAndTheRootAsked) {
  // clang-format off
  struct Case {
    Tab tab;
    int radio;
    const char* source;
    const char* root;  // below the fixture server's origin
  } cases[] = {
      {kFilm, 1, "资源站1", "/site1/"},
      {kFilm, 6, "资源站6", "/site6/"},
      {kCloud, kPro, "专业搜索", "/pro/"},
      {kCloud, kAll, "综合搜索", "/web/"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Search(c.tab, c.radio, "abc");
    EXPECT_EQ(SourceCaption(outcome_.source), c.source);
    EXPECT_EQ(outcome_.root, server_.origin() + c.root);
    EXPECT_EQ(outcome_.request.status, http::RequestOutcome::Status::kOk);
  }
}

// A root that lists mirrors: the same request goes to the next one when a
// mirror gives no response or a server error; any other status is final.
// Links made absolute with the root take the mirror that answered.
TEST(MirrorTest, TheNextMirrorWhenOneFails) {
  enum Behaviour { kClosed, kServerError, kNotFound, kGood };
  struct Case {
    Behaviour first;
    bool prefer_second;  // the window remembered the second as the one that answered
    int answering;       // 0: the first mirror, 1: the second
    int first_asked;     // requests the first mirror received
    const char* status;
    size_t rows;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {kClosed, false, 1, 0, "ok", 2, "nothing listens on the first: the second answers"},
      {kServerError, false, 1, 1, "ok", 2, "a 503 from the first: the second answers"},
      {kNotFound, false, 0, 1, "http-error", 0, "a 404 is the site's final word"},
      {kGood, false, 0, 1, "ok", 2, "the first answers: the second is never asked"},
      {kGood, true, 1, 0, "ok", 2, "the remembered mirror is asked first"},
  };
  // clang-format on
  for (const Source source : {Source::kSite3, Source::kProfessional}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(SourceCaption(source) + ": " + c.why);
      const auto page = [source](const testing::RecordedRequest&) {
        const auto site =
            source == Source::kSite3 ? tools::SampleSite::kSite3 : tools::SampleSite::kPro;
        return testing::Reply{200,
                              {"Content-Type: text/html; charset=utf-8"},
                              tools::ResultPage(site, "film", 0, 2, "")};
      };
      auto first = std::make_unique<testing::TestServer>();
      testing::TestServer second;
      second.Route("*", page);
      if (c.first == kGood) first->Route("*", page);
      if (c.first == kServerError) first->Route("*", testing::Respond(503, {}, ""));
      const std::string first_root = first->url("/m1/"), second_root = second.url("/m2/");
      if (c.first == kClosed) first.reset();

      SiteRoots roots;
      roots.ResourceSiteRoot3 = first_root + "  " + second_root;
      roots.ProSearchRoot = roots.ResourceSiteRoot3;
      const auto cookies = http::NewMemoryCookieStore();
      const SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
      SearchRequest request{source, std::string("film"), 0, c.prefer_second ? second_root : ""};
      const SearchOutcome outcome = RunSiteSearch(request, environment);

      const std::string answering = c.answering == 0 ? first_root : second_root;
      EXPECT_EQ(outcome.root, answering);
      EXPECT_EQ(http::StatusName(outcome.request.status), c.status);
      ASSERT_EQ(outcome.rows.size(), c.rows);
      for (const ResultRow& row : outcome.rows) {
        EXPECT_EQ(row.link.rfind(answering, 0), 0u) << row.link;
      }
      if (first) {
        EXPECT_EQ(first->requests().size(), static_cast<size_t>(c.first_asked));
      }
      EXPECT_EQ(second.requests().size(), c.answering == 1 ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace vellox::search
