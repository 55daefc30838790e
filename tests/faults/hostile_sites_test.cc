// Sites that try to reach past their own pages, through the real providers and
// resolutions: cookies a redirect tries to plant for another site, cookies set
// on a redirect hop, and links that would write request headers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/cloud_disk_search.h"
#include "search/outcome_text.h"
#include "search/resource_search.h"
#include "search/result_activation.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::search {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

// The page of two results the site behind `path` writes.
std::string SamplePage(const std::string& path) {
  const auto site =
      path.rfind("/pro/", 0) == 0 ? tools::SampleSite::kPro : tools::SampleSite::kSite1;
  return tools::ResultPage(site, "film", 0, 2, "");
}

// The same server under another host name: cookies never cross between them.
std::string OnOtherHost(const TestServer& server, const std::string& path) {
  return "http://localhost:" + std::to_string(server.port()) + path;
}

class HostileSitesTest : public ::testing::Test {
 protected:
  // Both tabs' sites live on `asked`.
  SearchEnvironment Environment(const TestServer& asked) {
    roots_.ResourceSiteRoot1 = asked.url("/site1/");
    roots_.ProSearchRoot = asked.url("/pro/");
    return SearchEnvironment{roots_, {*cookies_, engine_}};
  }

  static SearchOutcome Search(Source source, const SearchEnvironment& environment) {
    const SearchRequest request{source, "film", 0, {}};
    return IsResourceSite(source) ? ResourceSearch(request, environment)
                                  : CloudDiskSearch(request, environment);
  }

  SiteRoots roots_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
};

// A redirect to another site that sets a cookie there: the cookie belongs to
// that site, and the next search of the asked site does not carry it. A
// cookie the redirect itself sets belongs to the asked site and goes out with
// its next request.
TEST_F(HostileSitesTest, CookiesStayWithTheSiteThatSetThem) {
  for (const Source source : {Source::kSite1, Source::kProfessional}) {
    SCOPED_TRACE(SourceCaption(source));
    cookies_ = http::NewMemoryCookieStore();
    TestServer asked, other;
    other.Route("*", [](const RecordedRequest& request) {
      return Reply{200,
                   {"Set-Cookie: x=evil; Path=/", "Content-Type: text/html; charset=utf-8"},
                   SamplePage(request.target.substr(request.target.find('/', 1)))};
    });
    bool redirected = false;
    asked.Route("*", [&](const RecordedRequest& request) {
      if (!redirected) {
        redirected = true;
        return Reply{302,
                     {"Location: " + OnOtherHost(other, "/planted" + request.target),
                      "Set-Cookie: hop=1; Path=/"},
                     ""};
      }
      return Reply{200, {"Content-Type: text/html; charset=utf-8"}, SamplePage(request.target)};
    });
    const SearchEnvironment environment = Environment(asked);

    const SearchOutcome first = Search(source, environment);
    EXPECT_EQ(first.rows.size(), 2u) << StatusLine(first);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.last_request().Header("Cookie"), "") << "the asked site's cookie stays home";

    Search(source, environment);
    ASSERT_EQ(asked.requests().size(), 2u);
    const std::string sent = asked.last_request().Header("Cookie");
    EXPECT_NE(sent.find("hop=1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("evil"), std::string::npos) << "planted: " << sent;
  }
}

// A cookie set on a redirect hop goes out with the next hop to the same site,
// and the site's stored cookies follow it to another origin of the same site
// (here another port of the same host).
TEST_F(HostileSitesTest, RedirectHopsCarryTheSitesCookies) {
  for (const Source source : {Source::kSite1, Source::kProfessional}) {
    SCOPED_TRACE(SourceCaption(source));
    cookies_ = http::NewMemoryCookieStore();
    TestServer asked, moved;
    moved.Route("*", [](const RecordedRequest& request) {
      return Reply{200, {"Content-Type: text/html; charset=utf-8"}, SamplePage(request.target)};
    });
    asked.Route("*", [&](const RecordedRequest& request) {
      if (request.target.find("/again") == std::string::npos) {
        return Reply{302, {"Location: /again" + request.target, "Set-Cookie: hop=1; Path=/"}, ""};
      }
      return Reply{302, {"Location: " + moved.url(request.target.substr(6))}, ""};
    });
    const SearchOutcome outcome = Search(source, Environment(asked));
    EXPECT_EQ(outcome.rows.size(), 2u) << StatusLine(outcome);
    ASSERT_EQ(asked.requests().size(), 2u);
    EXPECT_NE(asked.last_request().Header("Cookie").find("hop=1"), std::string::npos)
        << "the hop's own cookie on the next hop";
    ASSERT_EQ(moved.requests().size(), 1u);
    EXPECT_NE(moved.last_request().Header("Cookie").find("hop=1"), std::string::npos)
        << "the site's cookie on another origin of the same host";
  }
}

// A link whose CR LF would start header lines of its own (through the Referer
// the request operations write) is not sent at all.
TEST_F(HostileSitesTest, LinksCannotWriteRequestHeaders) {
  TestServer server;
  const SearchEnvironment environment = Environment(server);
  struct Case {
    Source source;
    const char* expected;
  };
  const Case cases[] = {{Source::kSite1, "已拒绝（地址无效）"},
                        {Source::kProfessional, "不支持的链接"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(SourceCaption(c.source));
    const std::string link(server.url("/detail") + "\r\nX-Injected: 1\r\nCookie: forged=1");
    const Resolution resolution = ResolveRow(c.source, link, environment);
    EXPECT_EQ(resolution.action, Resolution::Action::kShow);
    EXPECT_EQ(resolution.text, c.expected);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vellox::search
