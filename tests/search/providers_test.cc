// The two providers against fixture pages served on loopback: what reaches the
// wire for each site and mode, and the rows each site's passes cut out of a
// small page that shows one rule.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/cloud_disk_search.h"
#include "search/resource_search.h"
#include "search/search_environment.h"
#include "search/site_search.h"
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

// Characters code page 936 lacks reach the rows as themselves, through every
// site's own decoding: a plain UTF-8 page and a percent-encoded one.
TEST_F(ProvidersTest, CharactersOutsideCodePage936ReachTheRows) {
  // clang-format off
  struct Case {
    Tab tab;
    int radio;
    tools::SampleSite site;
    const char* why;
  } cases[] = {
      {kFilm, 1, tools::SampleSite::kSite1, "site 1"},
      {kFilm, 6, tools::SampleSite::kSite6, "site 6"},
      {kCloud, kPro, tools::SampleSite::kPro, "professional: percent-encoded page"},
      {kCloud, kAll, tools::SampleSite::kWeb, "comprehensive"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The sample titles cycle through their suffixes; "🎬 特别收藏" is among them.
    server_.Serve(tools::ResultPage(c.site, "星际 𠀀", 0, 12, ""));
    Search(c.tab, c.radio, "星际 𠀀");
    int clappers = 0, rare = 0;
    for (const Row& row : Rows()) {
      clappers += row[1].find("🎬 特别收藏") != std::string::npos;
      rare += row[1].find("星际 𠀀") != std::string::npos;
      EXPECT_EQ(row[1].find('?'), std::string::npos) << row[1];
    }
    EXPECT_GT(clappers, 0);
    EXPECT_EQ(rare, static_cast<int>(Rows().size()));
  }
  EXPECT_NE(server_.targets().back().find("%E6%98%9F%E9%99%85%20%F0%A0%80%80"), std::string::npos)
      << "the keyword goes out as UTF-8: " << server_.targets().back();
}

// A film site whose search first redirects, setting a cookie without Path, to
// a page in the same folder: the next hop carries it (RFC 6265 5.1.4: the
// default path is the folder of the address that set it).
TEST(SearchCookiesTest, ARedirectsCookieGoesWithTheNextHop) {
  testing::TestServer server;
  server.Route("*", [](const testing::RecordedRequest& request) {
    if (request.target.ends_with("/currentPage/1")) {
      return testing::Reply{302, {"Set-Cookie: a=1", "Location: 1/next"}, ""};
    }
    return testing::Reply{200,
                          {"Content-Type: text/html; charset=utf-8"},
                          tools::ResultPage(tools::SampleSite::kSite1, "film", 0, 2, "")};
  });
  SiteRoots roots;
  roots.ResourceSiteRoot1 = server.url("/site1/");
  const auto cookies = http::NewMemoryCookieStore();
  const SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  const SearchOutcome outcome = ResourceSearch({Source::kSite1, "film", 0, {}}, environment);
  EXPECT_EQ(outcome.rows.size(), 2u);
  const std::vector<testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].target, "/site1/search/film/currentPage/1/next");
  EXPECT_EQ(requests[1].Header("Cookie"), "a=1");
}

// Two film sites on two hosts keep two jars: a cookie of one never goes to
// the other, though their last two address labels ("0.1") are the same.
TEST(SearchCookiesTest, EachSiteHasItsOwnCookies) {
  testing::TestServer first(testing::TestServer::Transport::kHttp, "127.1.0.1");
  testing::TestServer second(testing::TestServer::Transport::kHttp, "127.2.0.1");
  for (auto* server : {&first, &second}) {
    const std::string name = server == &first ? "one" : "two";
    server->Route("*", [name](const testing::RecordedRequest&) {
      return testing::Reply{200,
                            {"Set-Cookie: site=" + name + "; Path=/"},
                            tools::ResultPage(tools::SampleSite::kSite1, "film", 0, 2, "")};
    });
  }
  SiteRoots roots;
  roots.ResourceSiteRoot1 = first.url("/site1/");
  roots.ResourceSiteRoot2 = second.url("/site2/");
  const auto cookies = http::NewMemoryCookieStore();
  const SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  for (int round = 0; round < 2; ++round) {
    ResourceSearch({Source::kSite1, "film", 0, {}}, environment);
    ResourceSearch({Source::kSite2, "film", 0, {}}, environment);
  }
  ASSERT_EQ(first.requests().size(), 2u);
  ASSERT_EQ(second.requests().size(), 2u);
  EXPECT_FALSE(first.requests()[0].HasHeader("Cookie"));
  EXPECT_FALSE(second.requests()[0].HasHeader("Cookie"));
  EXPECT_EQ(first.requests()[1].Header("Cookie"), "site=one;");
  EXPECT_EQ(second.requests()[1].Header("Cookie"), "site=two;");
}

// A lasting cookie the professional search (the inet request) received goes
// with a film search (the object request) to the same host, and stays lasting
// in the store's file: the film search writes no cookie text of its own back.
TEST(SearchCookiesTest, ALastingCookieIsSharedAndStaysLasting) {
  testing::TestServer server;
  server.Route("*", [](const testing::RecordedRequest& request) {
    const bool pro = request.target.starts_with("/pro/");
    const auto site = pro ? tools::SampleSite::kPro : tools::SampleSite::kSite1;
    return testing::Reply{
        200,
        {pro ? "Set-Cookie: sid=42; Path=/; Max-Age=86400" : "Set-Cookie: seen=1; Path=/"},
        tools::ResultPage(site, "film", 0, 2, "")};
  });
  SiteRoots roots;
  roots.ProSearchRoot = server.url("/pro/");
  roots.ResourceSiteRoot1 = server.url("/site1/");
  char dir[] = "/tmp/vellox-cookies-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/cookies.sqlite";
  {
    const auto store = http::OpenCookieStore(file, http::StoreFile::kNamedByUser).store;
    ASSERT_NE(store, nullptr);
    const SearchEnvironment environment{roots, {*store, platform::DefaultRequestEngine()}};
    EXPECT_EQ(CloudDiskSearch({Source::kProfessional, "film", 0, {}}, environment).rows.size(), 2u);
    EXPECT_EQ(ResourceSearch({Source::kSite1, "film", 0, {}}, environment).rows.size(), 2u);
  }
  const std::vector<testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=42;") << "in the merged form";
  // Read again from the file, as the next run would: the lasting cookie is
  // there, the film site's session cookie is not.
  const auto reopened = http::OpenCookieStore(file, http::StoreFile::kNamedByUser).store;
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->CookiesFor(server.url("/")), "sid=42");
  std::filesystem::remove_all(dir);
}

// An https:// professional root is asked over TLS at its own host, never as
// plain HTTP of a host named "https".
TEST(SecureRootTest, TheInetRequestSpeaksTls) {
  testing::TestServer secure(testing::TestServer::Transport::kHttps);
  secure.Route("*", [](const testing::RecordedRequest&) {
    return testing::Reply{200,
                          {"Content-Type: text/html; charset=utf-8"},
                          tools::ResultPage(tools::SampleSite::kPro, "film", 0, 2, "")};
  });
  platform::EngineOptions options;
  options.extra_ca_file = testing::TestServer::CertificateFile();
  platform::RequestEngine engine(options);
  SiteRoots roots;
  roots.ProSearchRoot = secure.url("/pro/");
  const auto cookies = http::NewMemoryCookieStore();
  const SearchEnvironment environment{roots, {*cookies, engine}};
  const SearchOutcome outcome =
      CloudDiskSearch({Source::kProfessional, "星际", 0, {}}, environment);
  EXPECT_EQ(outcome.request.status, http::RequestOutcome::Status::kOk);
  EXPECT_EQ(outcome.rows.size(), 2u);
  EXPECT_EQ(outcome.root, secure.url("/pro/"));
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.last_request().target, "/pro/search.asp?wd=%E6%98%9F%E9%99%85&page=0");
  // An engine that does not trust the certificate gets no page at all.
  platform::RequestEngine untrusting;
  const SearchEnvironment plain{roots, {*cookies, untrusting}};
  const SearchOutcome refused = CloudDiskSearch({Source::kProfessional, "星际", 0, {}}, plain);
  EXPECT_FALSE(refused.request.answered());
  EXPECT_TRUE(refused.rows.empty());
  EXPECT_EQ(secure.requests().size(), 1u);
}

}  // namespace
}  // namespace vellox::search
