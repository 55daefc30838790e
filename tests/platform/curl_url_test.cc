/*
 * Tests Url::Parse, its accessors, IsWebUrl and Url::Resolve with table-driven cases. Each parse
 * row gives the input, the expected normalised string (nullptr when the input must be refused),
 * host, port and request target. Each row also gives a reason, which SCOPED_TRACE attaches to any
 * failure so the failing row can be told apart.
 */
#include "platform/curl_url.h"

#include <gtest/gtest.h>

namespace vellox::platform {
namespace {

// One row of the parse table; host, port and path_and_query are only read when str is not null.
struct ParseCase {
  const char* text;
  const char* str;  // nullptr: refused
  const char* host;
  int port;
  const char* path_and_query;
  const char* why;
};

TEST(UrlTest, ParsesAndNormalises) {
  const ParseCase cases[] = {
      {"http://Example.COM:81/a?b=1", "http://example.com:81/a?b=1", "example.com", 81, "/a?b=1",
       "scheme and host in lower case, the port kept"},
      {"HTTPS://host", "https://host/", "host", 443, "/", "no path: '/'; the default port"},
      {"http://h/中?q=中", "http://h/%E4%B8%AD?q=%E4%B8%AD", "h", 80, "/%E4%B8%AD?q=%E4%B8%AD",
       "UTF-8 percent-encoded with upper-case digits"},
      {"http://h/web?q=k &insite=a%7Cb", "http://h/web?q=k%20&insite=a%7Cb", "h", 80,
       "/web?q=k%20&insite=a%7Cb", "a blank in the query becomes %20, never '+'"},
      {"http://h/a%20b/%e4", "http://h/a%20b/%e4", "h", 80, "/a%20b/%e4",
       "escapes already there stay as written"},
      {"http://h/p#frag", "http://h/p", "h", 80, "/p", "the fragment is not part of a request"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "[::1]", 8080, "/x", "an IPv6 host"},
      {"https://", nullptr, "", 0, "", "no host"},
      {"host/path", nullptr, "", 0, "", "no scheme"},
      {"magnet:?xt=urn:btih:abc", nullptr, "", 0, "", "no authority"},
      {"http://h/x\r\nSet-Cookie: a=1", nullptr, "", 0, "", "a control byte"},
      {"http://h:99999/", nullptr, "", 0, "", "a port out of range"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<Url> url = Url::Parse(c.text);
    if (c.str == nullptr) {
      // gtest builds the streamed message only when the expectation fails, that is when a value
      // came back, so url->str() is never read from an empty optional.
      EXPECT_FALSE(url.has_value()) << url->str();
      continue;
    }
    // ASSERT ends this test here, before the accessors below would read an empty optional.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->str(), c.str);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->PathAndQuery(), c.path_and_query);
  }
}

TEST(UrlTest, OriginSchemeAndCredentials) {
  const std::optional<Url> https = Url::Parse("https://Site.Example:443/x");
  ASSERT_TRUE(https);
  EXPECT_TRUE(https->secure());
  EXPECT_TRUE(https->is_web());
  // The default port 443 is left out of the origin, while 8080 on the next line is kept.
  EXPECT_EQ(https->Origin(), "https://site.example");
  EXPECT_EQ(Url::Parse("http://h:8080/")->Origin(), "http://h:8080");
  EXPECT_TRUE(Url::Parse("http://user:pw@h/")->has_credentials());
  EXPECT_FALSE(Url::Parse("http://h/")->has_credentials());
  EXPECT_FALSE(Url::Parse("ftp://h/f")->is_web());
  EXPECT_TRUE(IsWebUrl("http://h/"));
  EXPECT_FALSE(IsWebUrl("javascript:alert(1)"));
  EXPECT_FALSE(IsWebUrl("file:///etc/passwd"));
}

TEST(UrlTest, ResolvesReferences) {
  // The base's port 81, directory /dir/ and query x=1 let the cases show what a reference keeps:
  // "//other/x" drops the port, "?z=3" keeps the path and replaces the query.
  const Url base = *Url::Parse("http://h:81/dir/page.html?x=1");
  const struct {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"next.html", "http://h:81/dir/next.html"},
      {"/top?y=2", "http://h:81/top?y=2"},
      {"../up", "http://h:81/up"},
      {"//other/x", "http://other/x"},
      {"https://else.example/a", "https://else.example/a"},
      {"?z=3", "http://h:81/dir/page.html?z=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::optional<Url> resolved = base.Resolve(c.reference);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->str(), c.expected);
  }
  // A reference holding a line feed yields no Url, like the control-byte row of the parse table.
  EXPECT_FALSE(base.Resolve("/a\nb").has_value());
}

}  // namespace
}  // namespace vellox::platform
