// Both request operations and the engine beneath them, against the loopback
// test server: what reaches the wire, what comes back, and how they fail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "http/cookie_store.h"
#include "http/http_file_read.h"
#include "http/web_request_inet.h"
#include "http/web_request_object.h"
#include "platform/cancel_signal.h"
#include "platform/curl_engine.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_server.h"

namespace vellox::http {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

// Builds the engine options the fixture and SharingReusesConnections use: extra_ca_file makes the
// engine trust the test server's certificate, so HTTPS requests succeed here but fail with a
// default-constructed RequestEngine, as HttpsIsVerified and InetSpeaksTlsToHttpsAddresses show.
platform::EngineOptions TestEngineOptions() {
  platform::EngineOptions options;
  options.extra_ca_file = TestServer::CertificateFile();
  options.idle_timeout_ms = 1000;
  return options;
}

// Each test gets a fresh engine, an empty in-memory cookie store and its own TestServer with /echo
// answered by EchoReply; tests add further routes to server_ before making requests.
class WebRequestTest : public ::testing::Test {
 protected:
  WebRequestTest() : engine_(TestEngineOptions()), store_(http::NewMemoryCookieStore()) {
    server_.Route("/echo", &testing::EchoReply);
  }
  // Builds the context from the fixture's store and engine on each call, so every request in one
  // test reads and writes the same cookies.
  HttpContext context() { return HttpContext{*store_, engine_}; }
  // The server's address by name: cookies are kept by host name.
  std::string named(const std::string& path) {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }

  // Built from TestEngineOptions, so it trusts the test server's certificate and has a 1000 ms
  // idle time-out.
  platform::RequestEngine engine_;
  // Starts empty in every test, which lets ObjectFailuresAreEmpty expect std::nullopt for
  // localhost after its requests.
  std::unique_ptr<http::CookieStore> store_;
  // Records only this test's traffic, so last_request() and requests().size() count from zero.
  TestServer server_;
};

using Names = std::vector<std::string>;

// Fills an InetRequest from positional arguments. An empty method is sent as GET
// (InetHeadersAndMethods), and WebRequestInet writes headers and responseHeaders back into the
// request it is given.
InetRequest Inet(const std::string& url, const std::string& method = "",
                 const std::string& proxy = "", const std::string& headers = "",
                 const std::string& post_data = "") {
  InetRequest request;
  request.url = url;
  request.method = method;
  request.proxy = proxy;
  request.headers = headers;
  request.postData = post_data;
  return request;
}

// With only a URL, the default block goes out in this order, with Referer set to the URL itself.
// The echo body starts with the request line as received: "GET /echo HTTP/1.1" is 18 bytes, plus
// CRLF gives the 20 checked.
TEST_F(WebRequestTest, ObjectSendsTheDefaultBlock) {
  const std::string url = server_.url("/echo");
  text::Bytes body = WebRequestObject(context(), url);
  RecordedRequest r = server_.last_request();
  EXPECT_EQ(r.request_line, "GET /echo HTTP/1.1");
  EXPECT_EQ(r.HeaderNames(),
            (Names{"Host", "Referer", "Accept", "Accept-Language", "User-Agent", "Content-Type"}));
  EXPECT_EQ(r.Header("Referer"), url);
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(r.Header("User-Agent"),
            "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(body.substr(0, 20), "GET /echo HTTP/1.1\r\n");
}

// The store holds a=1 and b=2 for localhost and the caller sends b=5. The Cookie header is the
// store's text merged with the caller's, so b=5 replaces b=2 and gives "a=1; b=5;".
TEST_F(WebRequestTest, ObjectExchangesCookiesWithTheStore) {
  server_.Route(
      "/set",
      testing::Respond(200, {"Set-Cookie: a=deleted; path=/", "Set-Cookie: c=3; path=/"}, "ok"));
  store_->SetCookie("http://localhost/", "a", "1");
  store_->SetCookie("http://localhost/", "b", "2");
  ObjectRequest request;
  request.url = named("/set");
  request.cookies = "b=5";
  WebRequestObject(context(), request);
  EXPECT_EQ(server_.last_request().Header("Cookie"), "a=1; b=5;");
  // Cookie is the last header name because it is added after the header block on each hop.
  EXPECT_EQ(server_.last_request().HeaderNames().back(), "Cookie")
      << "asked of the store for each hop, after the header block";
  // responseCookies lists the value of every Set-Cookie line, the deleted one included.
  EXPECT_EQ(request.responseCookies, "a=deleted; c=3;");
  // The caller's text merges with the response cookies: a=deleted finds no a to drop, and c=3 is
  // appended, giving "b=5; c=3;".
  EXPECT_EQ(request.cookies, "b=5; c=3;");
  // Only Set-Cookie lines reach the store, as sent: the caller's b=5 does not.
  EXPECT_EQ(store_->CookiesFor("http://localhost/"), "a=deleted; b=2; c=3");
}

// Any non-empty headers text replaces the default block, so only Host and the caller's lines
// appear. Content-Length is sent for every method but GET, even with an empty body, as the DELETE
// row shows.
TEST_F(WebRequestTest, ObjectMethodBodyAndHeaderLines) {
  // clang-format off
  struct Case {
    const char* method;
    const char* headers;
    const char* body;
    const char* request_line;
    Names names;
    const char* x_a;
    const char* why;
  } cases[] = {
      {"post", "X-A: 1", "k=v&x=1", "POST /echo HTTP/1.1", {"Host", "X-A", "Content-Length"}, "1", "method upper-cased; body with its length"},
      {"", "X-A: 1:2", "", "GET /echo HTTP/1.1", {"Host", "X-A"}, "1:2", "the value runs past later colons"},
      {"get", "X-A: 1:", "", "GET /echo HTTP/1.1", {"Host", "X-A"}, "1", "one trailing colon is dropped"},
      {"GET", "X-A: 1\r\nX-B: 2\r\nnocolon\r\n", "", "GET /echo HTTP/1.1", {"Host", "X-A", "X-B"}, "1", "lines in order; a line without : is skipped"},
      {"GET", "no colon at all", "", "GET /echo HTTP/1.1", {"Host"}, "", "no header at all"},
      {"GET", "X-A: 1\nInjected: yes", "", "GET /echo HTTP/1.1", {"Host"}, "", "a bare LF never splits a line on the wire"},
      {"Delete", "X-A: 1", "", "DELETE /echo HTTP/1.1", {"Host", "X-A", "Content-Length"}, "1", "other methods go as given"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ObjectRequest request;
    request.url = server_.url("/echo");
    request.method = c.method;
    request.headers = c.headers;
    request.body = c.body;
    WebRequestObject(context(), request);
    RecordedRequest r = server_.last_request();
    EXPECT_EQ(r.request_line, c.request_line);
    EXPECT_EQ(r.HeaderNames(), c.names);
    EXPECT_EQ(r.Header("X-A"), c.x_a);
    EXPECT_EQ(r.body, c.body);
    // The method is written back upper-cased, and an empty method becomes GET.
    EXPECT_EQ(request.method, text::ToUpper(std::string(*c.method ? c.method : "GET")));
  }
}

// bodyBytes, with its embedded NUL counted by the explicit length 3, is sent whole in place of
// body.
TEST_F(WebRequestTest, ObjectBodyBytesWinOverBody) {
  ObjectRequest request;
  request.url = server_.url("/echo");
  request.method = "POST";
  request.body = "text";
  request.bodyBytes = std::string("a\0b", 3);
  WebRequestObject(context(), request);
  EXPECT_EQ(server_.last_request().body, std::string("a\0b", 3));
}

// Zero and negative seconds give the 15000 ms default, 1 gives 0 so the engine keeps its own, and
// other values are multiplied by 1000. 3000000 × 1000 = 3e9 is over 2147483647, so it is clamped
// to that.
TEST(RequestTimeoutTest, Rules) {
  // clang-format off
  struct Case {
    int seconds;
    int ms;
    const char* why;
  } cases[] = {
      {1, 0, "1 keeps the engine's own"}, {2, 2000, "seconds scaled"}, {0, 15000, "0 is the default"},
      {-5, 15000, "negative is the default"}, {3000000, 2147483647, "too large saturates"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(RequestTimeoutMilliseconds(c.seconds), c.ms);
  }
}

// noRedirect lets the test see each response itself. redirectLocation is the text after a
// case-insensitive "Location:" found anywhere in the headers. In "Content-Location: x" the marker
// is cut out of the middle, leaving "Content- x".
TEST_F(WebRequestTest, ObjectRedirectLocationAndResponseCookies) {
  server_.Route("/moved", testing::Respond(302, {"Location: /next"}, ""));
  server_.Route("/content", testing::Respond(200, {"Content-Location: x"}, ""));
  server_.Route("/plain", testing::Respond(200, {"X-Only: 1"}, ""));
  server_.Route("/cookies",
                testing::Respond(200, {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2; path=/"}, ""));
  server_.Route("/bare", testing::Respond(200, {"Set-Cookie: c=3"}, ""));
  // clang-format off
  struct Case {
    const char* path;
    const char* caller_location;
    const char* location;  // nullptr: the whole header text
    const char* response_cookies;
    const char* why;
  } cases[] = {
      {"/moved", "", "/next", "", "the Location line"},
      {"/content", "", "Content- x", "", "the marker is cut out of the middle"},
      {"/plain", "", nullptr, "", "no Location: the whole header text"},
      {"/plain", "mine", "mine", "", "no Location: a caller's text stays"},
      {"/cookies", "", nullptr, "a=1; b=2;", "the value of each Set-Cookie line"},
      {"/bare", "", nullptr, ";", "a value without ; gives nothing"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ObjectRequest request;
    request.url = server_.url(c.path);
    request.noRedirect = true;
    request.redirectLocation = c.caller_location;
    WebRequestObject(context(), request);
    // Without a Location line and with an empty caller value, redirectLocation becomes the whole
    // of responseHeaders.
    EXPECT_EQ(request.redirectLocation,
              c.location ? std::string(c.location) : request.responseHeaders);
    // For /bare, "c=3" has no closing ";", so TextBetween yields nothing and only the separator
    // remains: ";".
    EXPECT_EQ(request.responseCookies, std::string(c.response_cookies));
    EXPECT_FALSE(request.responseHeaders.empty());
    // text::Find returns -1 when the text is absent, so the status line is never part of
    // responseHeaders.
    EXPECT_EQ(text::Find(request.responseHeaders, "HTTP/1.1"), -1) << "no status line";
  }
}

// chainN redirects to chain(N-1) with 307, and chain1 goes to /final. /chain10 therefore takes
// exactly ten redirects and /chain11 takes eleven, one more than is allowed, so its body is empty.
TEST_F(WebRequestTest, RedirectsAreFollowedWithinBounds) {
  server_.Route("/final", testing::Respond(200, {}, "done"));
  server_.Route("/to-final", testing::Redirect("/final"));
  server_.Route("/loop", testing::Redirect("/loop"));
  server_.Route("/to-ftp", testing::Redirect("ftp://127.0.0.1/x"));
  for (int i = 1; i <= 11; ++i) {
    server_.Route("/chain" + std::to_string(i),
                  testing::Redirect(i == 1 ? "/final" : "/chain" + std::to_string(i - 1), 307));
  }
  // clang-format off
  struct Case {
    const char* path;
    const char* body;
    const char* why;
  } cases[] = {
      {"/to-final", "done", "followed by default"},
      {"/chain10", "done", "ten redirects are followed"},
      {"/chain11", "", "the eleventh fails the request"},
      {"/loop", "", "a loop fails"},
      {"/to-ftp", "", "only http and https"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(WebRequestObject(context(), server_.url(c.path)), c.body);
  }
  // With noRedirect the 302's empty body comes back and its Location is kept.
  ObjectRequest request;
  request.url = server_.url("/to-final");
  request.noRedirect = true;
  EXPECT_EQ(WebRequestObject(context(), request), "");
  EXPECT_EQ(request.redirectLocation, "/final");
}

// After a 302 the follow-up request is a GET with neither body nor Content-Length, even though the
// first request was a POST with a=1.
TEST_F(WebRequestTest, PostTurnsIntoGetAfterA302) {
  server_.Route("/form", testing::Redirect("/echo"));
  ObjectRequest request;
  request.url = server_.url("/form");
  request.method = "POST";
  request.body = "a=1";
  WebRequestObject(context(), request);
  RecordedRequest r = server_.last_request();
  EXPECT_EQ(r.request_line, "GET /echo HTTP/1.1");
  EXPECT_FALSE(r.HasHeader("Content-Length"));
  EXPECT_EQ(r.body, "");
}

// Every failure returns an empty body, clears responseHeaders and responseCookies, and leaves the
// caller's redirectLocation. /huge declares 67108865 bytes, which is 64 MiB (67108864) plus one.
TEST_F(WebRequestTest, ObjectFailuresAreEmpty) {
  server_.Route("/stall", [](const RecordedRequest&) {
    return Reply{200, {}, "", Reply::Mode::kStall};
  });
  server_.Route("/drop", [](const RecordedRequest&) {
    return Reply{200, {}, std::string(1000, 'x'), Reply::Mode::kDropMidBody};
  });
  server_.Route("/huge", testing::Respond(200, {"Content-Length: 67108865"}, ""));
  // Taken from a SilentServer that is destroyed when the inner scope ends, so nothing listens on
  // this port afterwards.
  int closed_port;
  {
    testing::SilentServer gone;
    closed_port = gone.port();
  }
  // clang-format off
  struct Case {
    std::string url;
    const char* why;
  } cases[] = {
      {server_.url("/stall"), "a stalled server ends after the time-out"},
      {server_.url("/drop"), "a body cut short"},
      {server_.url("/huge"), "a body over 64 MiB"},
      {"http://localhost:" + std::to_string(closed_port) + "/", "nobody listening"},
      {"not an address", "no address at all"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ObjectRequest request;
    request.url = c.url;
    // Two seconds bounds the /stall case, so the loop does not wait for the default 15 s.
    request.timeoutSeconds = 2;
    request.cookies = "z=9";
    request.redirectLocation = "kept";
    EXPECT_EQ(WebRequestObject(context(), request), "");
    EXPECT_EQ(request.responseHeaders, std::string());
    EXPECT_EQ(request.responseCookies, std::string());
    EXPECT_EQ(request.redirectLocation, "kept");
  }
  // The caller's cookie text never reaches the store.
  EXPECT_EQ(store_->CookiesFor("http://localhost/"), std::nullopt);
}

// Bodies keep embedded NUL bytes, whatever their size (3 << 20 is 3 MiB) and whatever the status,
// so the 404 page comes back too.
TEST_F(WebRequestTest, BodiesComeBackExactly) {
  const std::string binary("\x1f\x8b\0\xff zero\0bytes", 16);
  server_.Route("/binary", testing::Respond(200, {}, binary));
  server_.Route("/big", testing::Respond(200, {}, std::string(3 << 20, 'b')));
  server_.Route("/missing", testing::Respond(404, {}, "error page"));
  EXPECT_EQ(WebRequestObject(context(), server_.url("/binary")), binary);
  EXPECT_EQ(WebRequestObject(context(), server_.url("/big")).size(), 3u << 20);
  EXPECT_EQ(WebRequestObject(context(), server_.url("/missing")), "error page");
  InetRequest binary_request = Inet(server_.url("/binary"));
  EXPECT_EQ(WebRequestInet(context(), binary_request), binary);
  // The text variant stops at the first NUL byte, so only the two bytes before it come back.
  EXPECT_EQ(WebRequestInetText(context(), server_.url("/binary")), "\x1f\x8b");
}

// Blanks and high bytes become upper-case %XX, existing %41 escapes pass through unchanged, quotes
// and angle brackets are escaped, and the fragment is never sent.
TEST_F(WebRequestTest, RequestTargetsArePercentEncoded) {
  // clang-format off
  struct Case {
    std::string path;
    const char* target;
    const char* why;
  } cases[] = {
      {"/echo?q=a b", "/echo?q=a%20b", "a blank"},
      {"/echo?q=\xc4\xe3\xba\xc3", "/echo?q=%C4%E3%BA%C3", "code page 936 bytes"},
      {"/echo?q=%41\"<>", "/echo?q=%41%22%3C%3E", "existing escapes stay, quotes and angles go"},
      {"/echo#fragment", "/echo", "the fragment stays home"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WebRequestObject(context(), server_.url(c.path));
    EXPECT_EQ(server_.last_request().target, c.target);
  }
}

// The fixture's engine trusts the secure server. A default-constructed engine fails the handshake,
// returns an empty body and adds no request to the server's record.
TEST_F(WebRequestTest, HttpsIsVerified) {
  TestServer secure(TestServer::Transport::kHttps);
  secure.Route("/", testing::Respond(200, {}, "secret"));
  EXPECT_EQ(WebRequestObject(context(), secure.url("/")), "secret");
  platform::RequestEngine untrusting;
  HttpContext plain{*store_, untrusting};
  EXPECT_EQ(WebRequestObject(plain, secure.url("/")), "");
  EXPECT_EQ(secure.requests().size(), 1u) << "no request crossed the untrusted handshake";
}

// InetRequest's defaults are three lines written back into request.headers as CRLF lines. Host and
// User-Agent are also sent, giving five names in all.
TEST_F(WebRequestTest, InetSendsThreeDefaultLines) {
  const std::string url = server_.url("/echo?x=1");
  InetRequest request = Inet(url);
  WebRequestInet(context(), request);
  RecordedRequest r = server_.last_request();
  EXPECT_EQ(r.request_line, "GET /echo?x=1 HTTP/1.1");
  EXPECT_EQ(r.HeaderNames(), (Names{"Host", "Accept", "Referer", "Accept-Language", "User-Agent"}));
  EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  const std::string accept =
      "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
      "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
  EXPECT_EQ(request.headers,
            std::string(accept + "Referer: " + url + "\r\nAccept-Language: zh-cn\r\n"));
  // The status line is found at index 1, not 0, in responseHeaders.
  EXPECT_EQ(text::Find(request.responseHeaders, "HTTP/1.1 200 OK\r\n"), 1);
}

// A caller's header of a default name, in any case, suppresses only that default. A POST adds
// Content-Type only when the caller gives none and post data is present, and it always adds
// Content-Length.
TEST_F(WebRequestTest, InetHeadersAndMethods) {
  // clang-format off
  struct Case {
    const char* method;
    const char* headers;
    const char* post_data;
    const char* request_line;  // nullptr: nothing is sent
    Names names;
    const char* why;
  } cases[] = {
      {"", "referer: mine\r\n", "", "GET /echo HTTP/1.1", {"Host", "referer", "Accept", "Accept-Language", "User-Agent"},
       "a lower-case Referer suppresses only the default Referer"},
      {"post", "", "a=1&b=2", "POST /echo HTTP/1.1",
       {"Host", "Accept", "Referer", "Accept-Language", "Content-Type", "Content-Length", "User-Agent"},
       "a form post, its method upper-cased"},
      {"POST", "Content-Type: text/plain\r\n", "abc", "POST /echo HTTP/1.1",
       {"Host", "Content-Type", "Accept", "Referer", "Accept-Language", "Content-Length", "User-Agent"},
       "the caller's Content-Type stays"},
      {"POST", "", "", "POST /echo HTTP/1.1", {"Host", "Accept", "Referer", "Accept-Language", "User-Agent", "Content-Length"},
       "an empty post has neither line of its own"},
      {"PUT", "", "", nullptr, {}, "other methods fail"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The count is taken before the call, so the PUT row can prove that no request was sent.
    size_t before = server_.requests().size();
    InetRequest request = Inet(server_.url("/echo"), c.method, "", c.headers, c.post_data);
    text::Bytes body = WebRequestInet(context(), request);
    if (!c.request_line) {
      // A refused method returns 255 NUL bytes rather than an empty body, while the text variant
      // of the same request gives an empty string.
      EXPECT_EQ(body, std::string(255, '\0'));
      EXPECT_EQ(server_.requests().size(), before);
      EXPECT_EQ(WebRequestInetText(context(), request), std::string());
      continue;
    }
    RecordedRequest r = server_.last_request();
    EXPECT_EQ(r.request_line, c.request_line);
    EXPECT_EQ(r.HeaderNames(), c.names);
    EXPECT_EQ(r.body, c.post_data);
    if (*c.post_data) {
      // Content-Length matches the post data's byte count, so "a=1&b=2" gives 7.
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(strlen(c.post_data)));
    }
  }
}

// A 3000-byte header must not cut off the header reading. Both spellings of Set-Cookie are stored,
// a value containing "=" stays whole (sid=ab=c), and the store gives back names and values without
// attributes.
TEST_F(WebRequestTest, InetStoresResponseCookiesAndSendsThemBack) {
  std::string long_header = "X-Long: " + std::string(3000, 'l');
  server_.Route(
      "/login",
      testing::Respond(200, {long_header, "Set-Cookie: sid=ab=c; path=/", "set-cookie: k=v"}, ""));
  server_.Route("/hop", testing::Redirect("/echo"));
  InetRequest login = Inet(named("/login"));
  WebRequestInet(context(), login);
  EXPECT_GT(login.responseHeaders.size(), 3000) << "read whole";
  EXPECT_EQ(store_->CookiesFor("http://localhost/"), "sid=ab=c; k=v");
  InetRequest next = Inet(named("/hop"));
  WebRequestInet(context(), next);
  std::vector<RecordedRequest> all = server_.requests();
  // There are three requests: /login, /hop and the /echo it redirects to, and both later requests
  // carry the stored cookies.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].Header("Cookie"), "sid=ab=c; k=v");
  EXPECT_EQ(all[2].request_line, "GET /echo HTTP/1.1");
  EXPECT_EQ(all[2].Header("Cookie"), "sid=ab=c; k=v") << "and on each redirect";
}

// Each hop's Set-Cookie lines are stored with their attributes for the
// address that sent them, and the next hop sends what the store then holds
// for its own address; the caller's own text goes with the first hop only.
TEST_F(WebRequestTest, ObjectRedirectCookiesKeepTheirAttributes) {
  // s=2 has no Path, so its default is the directory of /a/start, which is /a. The relative
  // Location "next" resolves to /a/next.
  server_.Route(
      "/a/start",
      testing::Respond(
          302, {"Set-Cookie: p=1; Path=/a; Max-Age=600", "Set-Cookie: s=2", "Location: next"}, ""));
  server_.Route("/a/next", &testing::EchoReply);
  ObjectRequest request;
  request.url = named("/a/start");
  request.cookies = "mine=0";
  WebRequestObject(context(), request);
  const std::vector<RecordedRequest> all = server_.requests();
  ASSERT_EQ(all.size(), 2u);
  // The store is still empty on the first hop, so only the caller's text goes out, with its
  // closing ";".
  EXPECT_EQ(all[0].Header("Cookie"), "mine=0;");
  EXPECT_EQ(all[1].target, "/a/next");
  // The second hop carries only what the store holds: the caller's mine=0 is not repeated.
  EXPECT_EQ(all[1].Header("Cookie"), "p=1; s=2");
  EXPECT_EQ(request.cookies, "mine=0;") << "the final response set nothing";
  EXPECT_EQ(store_->CookiesFor(named("/a/other")), "p=1; s=2");
  EXPECT_EQ(store_->CookiesFor(named("/b")), std::nullopt) << "Path=/a and the default /a";
}

// An https:// address goes over TLS to its own host, never as plain HTTP of
// a host named "https"; a peer the engine does not trust gets nothing.
TEST_F(WebRequestTest, InetSpeaksTlsToHttpsAddresses) {
  // The query is already escaped, so it reaches the server unchanged. The Secure cookie is stored
  // because the answer came over TLS.
  TestServer secure(TestServer::Transport::kHttps);
  secure.Route("/search", testing::Respond(200, {"Set-Cookie: t=1; Secure"}, "secret page"));
  InetRequest request = Inet(secure.url("/search?wd=%E4%B8%AD"));
  RequestOutcome outcome;
  EXPECT_EQ(WebRequestInet(context(), request, &outcome), "secret page");
  EXPECT_EQ(outcome.status, RequestOutcome::Status::kOk);
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.last_request().request_line, "GET /search?wd=%E4%B8%AD HTTP/1.1");
  EXPECT_EQ(store_->CookiesFor(secure.url("/")), "t=1") << "a Secure cookie of a TLS answer";

  platform::RequestEngine untrusting;
  HttpContext plain{*store_, untrusting};
  InetRequest refused = Inet(secure.url("/search"));
  EXPECT_EQ(WebRequestInet(plain, refused, &outcome), "");
  // The untrusted peer is reported with reason kTls, and the body is empty.
  EXPECT_EQ(outcome.reason, RequestOutcome::Reason::kTls);
  EXPECT_EQ(secure.requests().size(), 1u) << "no request crossed the untrusted handshake";
}

// Unlike WebRequestObject, a cut-off Inet request returns the 500 bytes that arrived. A silent
// peer leaves the 1024 blanks that responseHeaders starts with, and an oversized body, an address
// with no host or a scheme other than http gives 255 NUL bytes.
TEST_F(WebRequestTest, InetFailuresKeepWhatArrived) {
  server_.Route("/drop", [](const RecordedRequest&) {
    return Reply{200, {}, std::string(1000, 'x'), Reply::Mode::kDropMidBody};
  });
  server_.Route("/huge", testing::Respond(200, {"Content-Length: 67108865"}, ""));
  testing::SilentServer silent;
  InetRequest dropped = Inet(server_.url("/drop"));
  EXPECT_EQ(WebRequestInet(context(), dropped), std::string(500, 'x'));
  InetRequest stalled = Inet(silent.url("/"));
  EXPECT_EQ(WebRequestInet(context(), stalled), "");
  EXPECT_EQ(stalled.responseHeaders, std::string(std::string(1024, ' ')))
      << "no response: the blanks stay";
  InetRequest huge = Inet(server_.url("/huge"));
  EXPECT_EQ(WebRequestInet(context(), huge), std::string(255, '\0'));
  for (const char* no_host : {"http://:81/x", "http://", "localhost/x", "ftp://localhost/x"}) {
    SCOPED_TRACE(no_host);
    InetRequest request = Inet(no_host);
    EXPECT_EQ(WebRequestInet(context(), request), std::string(255, '\0'));
  }
}

// Through a proxy the request line carries the absolute URL, so the "*" route catches it. A proxy
// text of only blanks is ignored, and the request goes direct.
TEST_F(WebRequestTest, InetGoesThroughItsProxy) {
  server_.Route("*", &testing::EchoReply);
  InetRequest request =
      Inet("http://site.invalid/page", "", "127.0.0.1:" + std::to_string(server_.port()));
  WebRequestInet(context(), request);
  EXPECT_EQ(server_.last_request().request_line, "GET http://site.invalid/page HTTP/1.1");
  InetRequest blank_proxy = Inet(server_.url("/echo"), "", "   ");
  WebRequestInet(context(), blank_proxy);
  EXPECT_EQ(server_.last_request().request_line, "GET /echo HTTP/1.1") << "blanks only: direct";
}

// ReadHttpFile returns the body of a 404 as well and sends only Host. Against a peer that never
// answers, its 300 ms time-out gives an empty result.
TEST_F(WebRequestTest, ReadHttpFile) {
  server_.Route("/notice", testing::Respond(404, {}, "notice body"));
  testing::SilentServer silent;
  EXPECT_EQ(ReadHttpFile(context(), server_.url("/notice"), 2000), "notice body");
  EXPECT_EQ(server_.last_request().HeaderNames(), Names{"Host"});
  EXPECT_EQ(ReadHttpFile(context(), silent.url("/notice"), 300), "");
}

// Each engine runs 2 threads of 5 requests: 20 in all. The unshared engine opens one connection
// per request (10), and the shared one opens at least 1 and at most 2, so the total lies between
// 11 and 12.
TEST_F(WebRequestTest, SharingReusesConnections) {
  server_.Route("/", testing::Respond(200, {}, "x"));
  platform::EngineOptions unshared = TestEngineOptions();
  unshared.share = false;
  platform::RequestEngine separate(unshared);
  for (platform::RequestEngine* engine : {&separate, &engine_}) {
    HttpContext c{*store_, *engine};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) WebRequestObject(c, server_.url("/"));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(server_.requests().size(), 20u);
  // Ten connections for the unshared engine, at most one per thread for the shared one.
  EXPECT_LE(server_.connections(), 12);
  EXPECT_GE(server_.connections(), 11);
}

// ---------------------------------------------------------------------------
// The context's bounds: cancel signal, deadline, time-out and body cap

using Status = RequestOutcome::Status;
using Reason = RequestOutcome::Reason;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using Clock = std::chrono::steady_clock;

// Generous bounds for what the other side sees: never a measure of speed.
constexpr auto kPatience = 20s;

// One GET through either operation, as a search page makes it.
struct Operation {
  // Used in SCOPED_TRACE to tell which operation failed.
  const char* name;
  // Adapts each operation to one signature, so every bounds case runs against both.
  std::function<text::Bytes(const HttpContext&, const std::string& url, RequestOutcome*)> run;
};
const Operation kOperations[] = {
    {"WebRequestObject",
     [](const HttpContext& context, const std::string& url, RequestOutcome* outcome) {
       return WebRequestObject(context, url, outcome);
     }},
    {"WebRequestInet",
     [](const HttpContext& context, const std::string& url, RequestOutcome* outcome) {
       InetRequest request = Inet(url);
       return WebRequestInet(context, request, outcome);
     }},
};

// The engine's own time-outs (15 s to connect, 30 s of silence), which the
// context's bounds have to beat.
class ContextBoundsTest : public ::testing::Test {
 protected:
  // A default-constructed engine has no extra certificate, so these tests use plain-HTTP servers
  // only.
  ContextBoundsTest() : store_(http::NewMemoryCookieStore()) {}
  HttpContext context() { return HttpContext{*store_, engine_}; }

  platform::RequestEngine engine_;
  std::unique_ptr<http::CookieStore> store_;
};

// The server stalls after reading the request. The canceller waits until one request is recorded
// and then cancels, so the cancel lands while the request is in flight rather than before it is
// sent.
TEST_F(ContextBoundsTest, CancelClosesTheConnectionOfEveryRequest) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    testing::ScriptedServer server(
        [](const std::string&) { return testing::Script("", testing::Script::kStall); });
    HttpContext bounded = context();
    // Only this copy of the context carries the signal, and it stays set after the first request
    // ends.
    bounded.cancel = std::make_shared<platform::CancelSignal>();
    // A minute per phase: only the cancel ends the request early.
    bounded.phase_timeout_ms = 60000;
    std::thread canceller([&] {
      server.WaitForRequests(1, kPatience);
      bounded.cancel->Cancel();
    });
    RequestOutcome outcome;
    op.run(bounded, server.origin() + "/page", &outcome);
    canceller.join();
    EXPECT_EQ(outcome.status, Status::kRefused);
    EXPECT_EQ(outcome.reason, Reason::kCancelled);
    EXPECT_TRUE(server.WaitForPeerCloses(1, kPatience)) << "the connection was closed";
    EXPECT_LT(outcome.elapsed_ms, 30000) << "ended by the cancel, not by a time-out";

    // With the signal still set, a second request through the same context is refused before any
    // connection is made.
    op.run(bounded, server.origin() + "/next", &outcome);
    EXPECT_EQ(outcome.reason, Reason::kCancelled) << "a later request with the context";
    EXPECT_EQ(server.requests().size(), 1u) << "is not sent";
  }
}

TEST_F(ContextBoundsTest, RequestAtOrAfterTheDeadlineIsNotSent) {
  TestServer server;
  server.Route("*", testing::Respond(200, {}, "page"));
  // The deadline is set 0 ms or 5000 ms in the past; a deadline equal to now already counts as
  // passed.
  for (const auto& [why, before] : {std::pair{"at the deadline", 0ms}, {"after it", 5000ms}}) {
    SCOPED_TRACE(why);
    HttpContext bounded = context();
    bounded.deadline = Clock::now() - before;
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(op.name);
      RequestOutcome outcome;
      const text::Bytes body = op.run(bounded, server.url("/page"), &outcome);
      EXPECT_EQ(outcome.status, Status::kTimeout);
      EXPECT_EQ(outcome.reason, Reason::kNone);
      EXPECT_EQ(outcome.http_status, std::nullopt);
      // final_url is the URL asked for, even though nothing was sent.
      EXPECT_EQ(outcome.final_url, server.url("/page"));
      EXPECT_EQ(body, "") << "a time-out brings no body";
    }
    EXPECT_EQ(ReadHttpFile(bounded, server.url("/notice"), 2000), "");
  }
  // No connection was ever opened, for either operation or for ReadHttpFile.
  EXPECT_EQ(server.connections(), 0) << "nothing was sent";
}

TEST_F(ContextBoundsTest, DeadlineBoundsTheWholeRequest) {
  // /silent never answers, /redirect sends a 302 to /trickle, and every other target declares
  // 100000 bytes and trickles "x", each piece soon enough to keep a per-phase time-out from
  // firing.
  testing::ScriptedServer server([](const std::string& target) {
    using testing::Script;
    if (target == "/silent") return Script("", Script::kStall);
    if (target == "/redirect") {
      return Script("HTTP/1.1 302 Found\r\nLocation: /trickle\r\nContent-Length: 0\r\n\r\n");
    }
    return Script("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", Script::kTrickle, "x");
  });
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"/silent", "a server that never answers"},
      {"/trickle", "a body trickling in, fast enough for every phase time-out"},
      {"/redirect", "a redirect to such a body: the deadline holds across hops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(op.name);
      HttpContext bounded = context();
      // With a minute per phase, only the 400 ms deadline can end these requests within 30 s.
      bounded.phase_timeout_ms = 60000;
      bounded.deadline = Clock::now() + 400ms;
      RequestOutcome outcome;
      op.run(bounded, server.origin() + c.path, &outcome);
      EXPECT_EQ(outcome.status, Status::kTimeout);
      EXPECT_LT(outcome.elapsed_ms, 30000) << "ended by the deadline, not the minute per phase";
    }
  }
}

// The handler sleeps 1200 ms: under the 15 s default but over 300 ms per phase. A request-level
// value in seconds (timeoutSeconds 5, giving 5000 ms) overrides the context's phase_timeout_ms.
TEST_F(ContextBoundsTest, PhaseTimeOutOfTheContext) {
  TestServer server;
  // Answers after 1.2 s: within the default time-out, over 300 ms per phase
  // (which gives a request 600 ms in all).
  server.Route("/slow", [](const RecordedRequest&) {
    std::this_thread::sleep_for(1200ms);
    return Reply{200, {}, "late"};
  });
  struct Case {
    const char* op;
    int phase_timeout_ms;
    int timeout_seconds;  // WebRequestObject's own
    Status status;
    const char* why;
  };
  const Case cases[] = {
      {"WebRequestObject", 0, 0, Status::kOk, "the default 15 s"},
      {"WebRequestObject", 300, 0, Status::kTimeout, "the context's time-out replaces it"},
      {"WebRequestObject", 300, 5, Status::kOk, "the request's own time-out wins"},
      {"WebRequestInet", 0, 0, Status::kOk, "the engine's own"},
      {"WebRequestInet", 300, 0, Status::kTimeout, "the context's time-out replaces it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + ": " + c.why);
    HttpContext bounded = context();
    bounded.phase_timeout_ms = c.phase_timeout_ms;
    RequestOutcome outcome;
    text::Bytes body;
    if (std::string_view(c.op) == "WebRequestObject") {
      ObjectRequest request;
      request.url = server.url("/slow");
      request.timeoutSeconds = c.timeout_seconds;
      body = WebRequestObject(bounded, request, &outcome);
    } else {
      InetRequest request = Inet(server.url("/slow"));
      body = WebRequestInet(bounded, request, &outcome);
    }
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(body, c.status == Status::kOk ? "late" : "");
  }
  HttpContext bounded = context();
  bounded.phase_timeout_ms = 300;
  // ReadHttpFile's own 5000 ms wins over the context's 300; when it is given 0, the context's 300
  // ms applies and the 1.2 s answer is lost.
  EXPECT_EQ(ReadHttpFile(bounded, server.url("/slow"), 5000), "late")
      << "ReadHttpFile's own time-out wins";
  EXPECT_EQ(ReadHttpFile(bounded, server.url("/slow"), 0), "")
      << "without one, the context's holds";
}

// The cap is 1 MiB. body_cut is true only when the body is longer than the cap, a body of exactly
// the cap is whole, and a cap of 0 means no cap, so all 5 MiB arrive.
TEST_F(ContextBoundsTest, BodyOverTheCapIsCut) {
  constexpr size_t kCap = 1 << 20;
  std::string big(5 << 20, '\0');
  // A repeating pattern of 23 letters makes any shifted or reordered copy differ from the prefix
  // it is compared with.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  TestServer server;
  server.Route("/big", testing::Respond(200, {}, big));
  server.Route("/exact", testing::Respond(200, {}, big.substr(0, kCap)));
  server.Route("/small", testing::Respond(200, {}, big.substr(0, 1000)));
  struct Case {
    std::string path;
    size_t cap;
    size_t size;
    bool cut;
    const char* why;
  };
  const Case cases[] = {
      {"/big", kCap, kCap, true, "5 MB, declared in Content-Length, gives its first 1 MB"},
      {"/exact", kCap, kCap, false, "a body of exactly the cap is whole"},
      {"/small", kCap, 1000, false, "a body under the cap is whole"},
      {"/big", 0, big.size(), false, "no cap: the engine's own limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HttpContext bounded = context();
    bounded.max_body_bytes = c.cap;
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(op.name);
      RequestOutcome outcome;
      const text::Bytes body = op.run(bounded, server.url(c.path), &outcome);
      EXPECT_EQ(outcome.status, Status::kOk);
      EXPECT_EQ(outcome.http_status, 200);
      EXPECT_EQ(outcome.body_cut, c.cut);
      // outcome.bytes counts what was returned, not what the server declared.
      EXPECT_EQ(outcome.bytes, c.size);
      ASSERT_EQ(body.size(), c.size);
      // The comparison sits inside EXPECT_TRUE, so a failure does not print megabyte-sized bodies.
      EXPECT_TRUE(body == big.substr(0, c.size)) << "the first bytes, in order";
    }
    // ReadHttpFile obeys the same cap as both operations.
    EXPECT_EQ(ReadHttpFile(bounded, server.url(c.path), 5000).size(), c.size);
  }
}

}  // namespace
}  // namespace vellox::http
