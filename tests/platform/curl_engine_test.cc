// The request engine against loopback servers: TLS trust, proxies from the
// environment, the header limit and cancellation.

#include "platform/curl_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/request_outcome.h"
#include "platform/cancel_signal.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_server.h"

namespace vellox::platform {
namespace {

using std::chrono_literals::operator""s;
using testing::Reply;
using testing::Respond;
using testing::Script;
using testing::ScriptedServer;
using testing::SilentServer;
using testing::TestServer;
using Failure = EngineResponse::Failure;
using Outcome = EngineResponse::Outcome;

// Sets (or, with nullopt, removes) one environment variable for its lifetime.
class ScopedEnv {
 public:
  // The old value is read before Set overwrites it, so the destructor can put it back; if the
  // variable was absent, old_ stays nullopt and the destructor removes it again.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // Copying is deleted so that no two objects restore the same variable. Because a copy
  // constructor is declared, no move is generated either, so these objects can never be moved.
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The third argument of setenv is 1, so an existing value is replaced rather than kept.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // The pointer is stored, not the characters: the name must outlive the object. Every caller here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Builds a plain GET with a 10 s phase timeout. Tests that wait on a cancel raise it to 60000 so
// that a timeout cannot end the request first and be mistaken for the cancel.
EngineRequest Get(const std::string& url) {
  EngineRequest request;
  request.url = url;
  request.phase_timeout_ms = 10000;
  return request;
}

// Maps an engine response to the http layer's outcome, always with 0 as the second argument, so
// tests can check both views of one failure.
http::RequestOutcome OutcomeOf(const EngineResponse& response) {
  return http::OutcomeOf(response, 0);
}

// ---------------------------------------------------------------------------
// TLS

TEST(EngineTlsTest, SelfSignedCertificateIsRefused) {
  // A self-signed HTTPS server, and an engine with default options, which holds no trust for that
  // certificate.
  TestServer server(TestServer::Transport::kHttps);
  server.Route("/", Respond(200, {}, "secret"));
  RequestEngine engine;
  const EngineResponse response = engine.Perform(Get(server.url("/")));
  EXPECT_EQ(response.outcome, Outcome::kBroken);
  EXPECT_EQ(response.failure, Failure::kTls);
  EXPECT_EQ(response.body, "");
  const http::RequestOutcome outcome = OutcomeOf(response);
  EXPECT_EQ(outcome.status, http::RequestOutcome::Status::kRefused);
  EXPECT_EQ(outcome.reason, http::RequestOutcome::Reason::kTls);
  // An empty request list shows that the handshake failed before any HTTP bytes reached the
  // server.
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent to a peer that did not verify";
}

// A directory OpenSSL looks certificates up in: `file` under its hash name.
std::string HashedDirectory(const std::string& file) {
  // Builds "hashed" beside the file and copies the file there as ca.pem, overwriting a copy left
  // by an earlier run. `openssl rehash` then adds the hash-named links. A failing command is
  // recorded as a test failure, but the directory is still returned.
  const std::string dir = std::filesystem::path(file).parent_path() / "hashed";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(file, dir + "/ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string command = "openssl rehash " + dir + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return dir;
}

TEST(EngineTlsTest, TrustComesFromSslCertFileSslCertDirOrTheExtraFile) {
  TestServer issued(TestServer::Transport::kHttpsFromTestCa);
  issued.Route("/", Respond(200, {}, "issued"));
  TestServer self_signed(TestServer::Transport::kHttps);
  self_signed.Route("/", Respond(200, {}, "self-signed"));
  // `ca` signs the certificate of the `issued` server; `self` is the self-signed server's own
  // certificate.
  const std::string ca = TestServer::TestCaFile();
  const std::string ca_dir = HashedDirectory(ca);
  const std::string self = TestServer::CertificateFile();

  // In the optional fields, nullopt removes the variable altogether rather than setting it to an
  // empty string.
  struct Case {
    std::optional<std::string> cert_file;  // SSL_CERT_FILE
    std::optional<std::string> cert_dir;   // SSL_CERT_DIR
    std::string extra_ca_file;
    bool issued_ok;
    bool self_signed_ok;
    const char* why;
  };
  // The rows show two rules. With SSL_CERT_FILE=self and the extra file=ca, the self-signed server
  // fails, so the extra file replaces the bundle. With SSL_CERT_DIR=ca_dir and the extra
  // file=self, both servers pass, so the extra file adds to the directory.
  const Case cases[] = {
      {{}, {}, "", false, false, "the system's certificates alone know neither"},
      {ca, {}, "", true, false, "SSL_CERT_FILE names the test CA"},
      {{}, ca_dir, "", true, false, "SSL_CERT_DIR holds the test CA under its hash"},
      {{}, {}, ca, true, false, "the engine's extra file names the test CA"},
      {self, {}, ca, true, false, "the extra file goes in place of SSL_CERT_FILE"},
      {{}, ca_dir, self, true, true, "and beside SSL_CERT_DIR"},
      {"/nonexistent/bundle.pem",
       {},
       "",
       false,
       false,
       "a bundle that is missing fails every handshake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The ScopedEnv objects live in the loop body. Each case therefore restores both variables
    // before the next one sets its own.
    ScopedEnv file("SSL_CERT_FILE", c.cert_file);
    ScopedEnv dir("SSL_CERT_DIR", c.cert_dir);
    EngineOptions options;
    options.extra_ca_file = c.extra_ca_file;
    // Both variables must be in place before this line, so the ScopedEnv objects come first in the
    // body.
    RequestEngine engine(options);  // reads the variables when made
    const EngineResponse to_issued = engine.Perform(Get(issued.url("/")));
    const EngineResponse to_self = engine.Perform(Get(self_signed.url("/")));
    EXPECT_EQ(to_issued.complete(), c.issued_ok);
    EXPECT_EQ(to_self.complete(), c.self_signed_ok);
    // A refused handshake leaves the body empty, so the expected body is "" whenever issued_ok is
    // false.
    EXPECT_EQ(to_issued.body, c.issued_ok ? "issued" : "");
    if (!c.issued_ok) {
      EXPECT_EQ(to_issued.failure, Failure::kTls);
    }
    if (!c.self_signed_ok) {
      EXPECT_EQ(to_self.failure, Failure::kTls);
    }
  }
}

// Each request drives its own multi handle; the connections (and TLS
// sessions) still outlive it in the engine's share.
TEST(EngineTlsTest, ConnectionsOutliveTheRequestsThatMadeThem) {
  // Each pass gets a fresh server, so its connection count starts at zero. With the share, three
  // requests ride one connection; without it, each of the three opens its own.
  for (bool share : {true, false}) {
    SCOPED_TRACE(share ? "shared" : "not shared");
    TestServer server(TestServer::Transport::kHttps);
    server.Route("/", Respond(200, {}, "page"));
    EngineOptions options;
    // Trusting the self-signed certificate lets the handshakes succeed, so only connection reuse
    // is measured.
    options.extra_ca_file = TestServer::CertificateFile();
    options.share = share;
    RequestEngine engine(options);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.Perform(Get(server.url("/"))).body, "page");
    EXPECT_EQ(server.connections(), share ? 1 : 3);
  }
}

// ---------------------------------------------------------------------------
// Proxies

// Every proxy variable libcurl reads, so that the test's own environment
// plays no part.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The fixture's members are destroyed in reverse order: proxy_, then origin_, then cleared_. Both
// servers therefore stop before the proxy variables come back.
class EngineProxyTest : public ::testing::Test {
 protected:
  EngineProxyTest() {
    // A std::list is used because ScopedEnv can be neither copied nor moved. A vector would need
    // to move its elements when it grows.
    for (const char* name : kProxyVariables) cleared_.emplace_back(name, std::nullopt);
    origin_.Route("/page", Respond(200, {}, "from the origin"));
    // A plain HTTP proxy for http:// addresses: the request arrives in
    // absolute form. It refuses to tunnel (CONNECT), which https:// needs.
    proxy_.Route("*", [](const testing::RecordedRequest& request) {
      if (request.method == "CONNECT") return Reply{403, {}, "no tunnels"};
      return Reply{200, {}, "from the proxy"};
    });
  }
  std::string proxy_address() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }
  std::string proxy_url() const { return "http://" + proxy_address(); }

  std::list<ScopedEnv> cleared_;
  TestServer origin_;
  TestServer proxy_;
};

TEST_F(EngineProxyTest, VariablesAreReadAsLibcurlReadsThem) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> environment;
    bool via_proxy;
    const char* why;
  };
  // The cases share one origin and one proxy, which record requests across all cases.
  const std::string p = proxy_url();
  // libcurl 7.88 makes no exception of its own for 127.0.0.1 or localhost:
  // only no_proxy keeps a loopback address from the proxy.
  const Case cases[] = {
      {{}, false, "no variable: straight to the origin"},
      {{{"http_proxy", p}}, true, "http_proxy for an http:// address"},
      {{{"http_proxy", proxy_address()}}, true, "a proxy without a scheme is an HTTP proxy"},
      {{{"HTTP_PROXY", p}},
       false,
       "upper-case HTTP_PROXY is not read: a CGI program gets it from a request header"},
      {{{"all_proxy", p}}, true, "all_proxy for any scheme"},
      {{{"ALL_PROXY", p}}, true, "ALL_PROXY in upper case too"},
      {{{"https_proxy", p}}, false, "https_proxy is for https:// addresses only"},
      {{{"http_proxy", p}, {"no_proxy", "127.0.0.1"}}, false, "no_proxy names the host"},
      {{{"http_proxy", p}, {"NO_PROXY", "*"}}, false, "NO_PROXY=* bypasses every proxy"},
      {{{"all_proxy", p}, {"no_proxy", "example.com,localhost"}},
       true,
       "no_proxy naming other hosts leaves this one proxied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The variables for one case live in this list and are removed when the iteration ends, so
    // each case starts with every proxy variable cleared.
    std::list<ScopedEnv> set;
    for (const auto& [name, value] : c.environment) set.emplace_back(name, value);
    // The servers outlive the cases, so the checks compare the counts against these snapshots
    // rather than against zero.
    const size_t origin_before = origin_.requests().size();
    const size_t proxy_before = proxy_.requests().size();
    // A new engine per case, made after the case's variables are set.
    RequestEngine engine;
    const EngineResponse response = engine.Perform(Get(origin_.url("/page")));
    ASSERT_TRUE(response.complete());
    EXPECT_EQ(response.body, c.via_proxy ? "from the proxy" : "from the origin");
    EXPECT_EQ(proxy_.requests().size(), proxy_before + (c.via_proxy ? 1 : 0));
    EXPECT_EQ(origin_.requests().size(), origin_before + (c.via_proxy ? 0 : 1));
    if (c.via_proxy) {
      EXPECT_EQ(proxy_.last_request().request_line, "GET " + origin_.url("/page") + " HTTP/1.1");
    }
  }
}

TEST_F(EngineProxyTest, HttpsProxyTunnelsHttpsAddresses) {
  ScopedEnv https_proxy("https_proxy", proxy_url());
  RequestEngine engine;
  TestServer secure(TestServer::Transport::kHttps);
  const EngineResponse response = engine.Perform(Get(secure.url("/page")));
  EXPECT_EQ(response.outcome, Outcome::kBroken);
  // The 403 to the tunnel surfaces as kConnectionRefused, not as an HTTP status.
  EXPECT_EQ(response.failure, Failure::kConnectionRefused) << "this proxy refuses to tunnel";
  ASSERT_FALSE(proxy_.requests().empty());
  EXPECT_EQ(proxy_.last_request().request_line,
            "CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " HTTP/1.1");
  // The secure server has no routes, and its empty request list shows that it was never reached.
  EXPECT_TRUE(secure.requests().empty());
}

TEST_F(EngineProxyTest, ProxyThatIsDownRefusesTheConnection) {
  // The port is taken while `gone` exists and freed when the block ends, so it names a port that
  // has just been closed.
  int port = 0;
  {
    SilentServer gone;  // a port nothing listens on once it has gone
    port = gone.port();
  }
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(port));
  RequestEngine engine;
  const EngineResponse response = engine.Perform(Get(origin_.url("/page")));
  EXPECT_EQ(response.failure, Failure::kConnectionRefused);
  // The failure to reach the proxy does not fall back to a direct request to the origin.
  EXPECT_TRUE(origin_.requests().empty()) << "no silent way round the proxy";
}

TEST_F(EngineProxyTest, ProxyOfTheRequestGoesBeforeTheEnvironment) {
  TestServer other_proxy;
  other_proxy.Route("*", Respond(200, {}, "from the other proxy"));
  // The environment names other_proxy, while the request names proxy_. Only proxy_ may answer.
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(other_proxy.port()));
  RequestEngine engine;
  EngineRequest request = Get(origin_.url("/page"));
  request.http_proxy = proxy_address();
  EXPECT_EQ(engine.Perform(request).body, "from the proxy");
  EXPECT_TRUE(other_proxy.requests().empty());
}

// The pool holds connections to the origin and to the proxy side by side;
// each request takes only a connection that goes the way it goes.
TEST_F(EngineProxyTest, ProxiedAndDirectRequestsKeepTheirOwnConnections) {
  // Six requests follow: direct, proxied, direct, direct with http_proxy set, direct, proxied. The
  // fourth goes through the proxy, so the origin and the proxy see three each.
  RequestEngine engine;
  EngineRequest direct = Get(origin_.url("/page"));
  EngineRequest proxied = direct;
  proxied.http_proxy = proxy_address();

  EXPECT_EQ(engine.Perform(direct).body, "from the origin");
  EXPECT_EQ(engine.Perform(proxied).body, "from the proxy");
  EXPECT_EQ(engine.Perform(direct).body, "from the origin");
  {
    ScopedEnv http_proxy("http_proxy", proxy_url());
    // The variable is set after the engine was made and still takes effect. Proxy variables are
    // thus read per request, unlike the TLS variables above.
    EXPECT_EQ(engine.Perform(direct).body, "from the proxy") << "the variable, read per request";
  }
  EXPECT_EQ(engine.Perform(direct).body, "from the origin");
  EXPECT_EQ(engine.Perform(proxied).body, "from the proxy");

  const std::vector<testing::RecordedRequest> at_origin = origin_.requests();
  const std::vector<testing::RecordedRequest> at_proxy = proxy_.requests();
  ASSERT_EQ(at_origin.size(), 3u);
  ASSERT_EQ(at_proxy.size(), 3u);
  for (const auto& request : at_origin) EXPECT_EQ(request.target, "/page");
  for (const auto& request : at_proxy) EXPECT_EQ(request.target, origin_.url("/page"));
  // One connection at each server across the interleaving shows that pooled connections to the
  // origin and to the proxy were each kept and matched to their own route.
  EXPECT_EQ(origin_.connections(), 1) << "the direct connection was kept and reused";
  EXPECT_EQ(proxy_.connections(), 1) << "so was the one to the proxy";
}

// ---------------------------------------------------------------------------
// The header limit

// A response whose header block (status line, header lines and the blank
// line) is `total` bytes, in lines of at most `line_size` bytes.
std::string HeaderBlock(size_t total, size_t line_size) {
  // The status line (17 bytes) and "Content-Length: 4\r\n" (19 bytes) make 36 bytes;
  // Content-Length 4 matches the "body" appended at the end.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
  // The 2 is reserved for the closing blank line. `total` must be at least 38, or this unsigned
  // subtraction wraps around.
  size_t left = total - head.size() - 2;
  while (left > 0) {
    // A line of at least "X-F: f" and CR LF.
    size_t size = std::min(line_size, left);
    // This keeps the last line from being too short. With line_size 1024 and 1030 bytes left, a
    // 1024-byte line would leave 6, so this line takes 1022 and the next one takes 8.
    if (left - size > 0 && left - size < 8) size = left - 8;
    std::string line = "X-F: ";
    // "X-F: " is padded with 'f' to size-2 bytes, and the CR LF added below makes the line exactly
    // `size` bytes.
    line.resize(size - 2, 'f');
    head += line + "\r\n";
    left -= size;
  }
  // The blank line closes the header block and the 4-byte body follows, so the reply is total+4
  // bytes, as the test asserts.
  return head + "\r\nbody";
}

TEST(EngineHeaderLimitTest, HeaderBlockOverTheLimitIsRefused) {
  constexpr size_t kLimit = RequestEngine::kMaxHeaderBytes;
  struct Case {
    size_t total;
    size_t line_size;
    bool refused;
    const char* why;
  };
  // The limit lies between 280 KiB and 400 KiB. In the last two rows line_size equals total, so
  // the whole of `left` becomes one header line of about that size.
  const Case cases[] = {
      {280 << 10, 1024, false, "280 KiB of header lines is within the limit"},
      {kLimit, 1024, false, "so is exactly the limit, blank line included"},
      {kLimit + 1, 1024, true, "a byte more is over it"},
      {400 << 10, 1024, true, "400 KiB is over it"},
      {400 << 10, 8, true, "so are many short lines"},
      {kLimit + 1, 90 << 10, true, "and a few long ones"},
      {150 << 10, 150 << 10, true, "one line over libcurl's 100 KiB for a line"},
      {99 << 10, 99 << 10, false, "one line under it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string reply = HeaderBlock(c.total, c.line_size);
    ASSERT_EQ(reply.size(), c.total + 4);
    // The server ignores the target and sends the same reply, captured by reference; the reply
    // lives until the end of the loop body.
    ScriptedServer server([&](const std::string&) { return Script(reply); });
    RequestEngine engine;
    const EngineResponse response = engine.Perform(Get(server.origin() + "/big"));
    if (!c.refused) {
      EXPECT_TRUE(response.complete());
      EXPECT_EQ(response.body, "body");
      // On success header_text holds the whole block, status line and blank line included, so its
      // size equals `total`.
      EXPECT_EQ(response.header_text.size(), c.total);
      continue;
    }
    EXPECT_EQ(response.outcome, Outcome::kRefused);
    EXPECT_EQ(response.failure, Failure::kHeadersTooLarge);
    EXPECT_EQ(response.header_text, "") << "nothing of a refused response is kept";
    const http::RequestOutcome outcome = OutcomeOf(response);
    EXPECT_EQ(outcome.status, http::RequestOutcome::Status::kRefused);
    EXPECT_EQ(outcome.reason, http::RequestOutcome::Reason::kHeadersTooLarge);
  }
}

// ---------------------------------------------------------------------------
// Cancellation

TEST(CancelSignalTest, WakesItsSubscribersOnce) {
  CancelSignal signal;
  int woken = 0;
  int gone = 0;
  // OnCancel returns a subscription; `kept` holds it to the end of the test, while `dropped` ends
  // at the close of its block.
  auto kept = signal.OnCancel([&] { ++woken; });
  {
    auto dropped = signal.OnCancel([&] { ++gone; });
  }
  EXPECT_FALSE(signal.cancelled());
  signal.Cancel();
  // The second Cancel does nothing: woken stays 1.
  signal.Cancel();
  EXPECT_TRUE(signal.cancelled());
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(gone, 0) << "a subscription that ended is not called";
  int late = 0;
  auto after = signal.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "a signal raised already wakes at once";
}

// Generous bounds for what the other side sees: never a measure of speed.
constexpr auto kPatience = 20s;

// The signal is raised before Perform. The engine ends the request as kRefused/kCancelled, and the
// server sees no connection at all.
TEST(EngineCancelTest, CancelledBeforeStartConnectsNowhere) {
  TestServer server;
  RequestEngine engine;
  EngineRequest request = Get(server.url("/"));
  request.cancel = std::make_shared<CancelSignal>();
  request.cancel->Cancel();
  const EngineResponse response = engine.Perform(request);
  EXPECT_EQ(response.outcome, Outcome::kRefused);
  EXPECT_EQ(response.failure, Failure::kCancelled);
  EXPECT_EQ(server.connections(), 0);
  const http::RequestOutcome outcome = OutcomeOf(response);
  EXPECT_EQ(outcome.status, http::RequestOutcome::Status::kRefused);
  EXPECT_EQ(outcome.reason, http::RequestOutcome::Reason::kCancelled);
}

TEST(EngineCancelTest, CancelFromAnotherThreadClosesTheStalledConnection) {
  struct Case {
    std::string scheme;
    std::string reply;  // sent before the server stalls
    const char* why;
  };
  // Each reply is a prefix the server sends before stalling: nothing, half a body (4 of 100
  // bytes), or half a header line.
  const Case cases[] = {
      {"http", "", "waiting for the response"},
      {"http", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", "midway through the body"},
      {"http", "HTTP/1.1 200 OK\r\nX-Half: ", "midway through the header block"},
      {"https", "", "in the TLS handshake (the server never answers its hello)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedServer server([&](const std::string&) { return Script(c.reply, Script::kStall); });
    RequestEngine engine;
    EngineRequest request = Get(
        c.scheme + "://127.0.0.1:" + server.origin().substr(server.origin().rfind(':') + 1) + "/");
    // 60 s is three times kPatience, so only the cancel can end the request within the test's
    // bounds.
    request.phase_timeout_ms = 60000;
    request.cancel = std::make_shared<CancelSignal>();
    std::thread canceller([&] {
      // Over TLS the request never arrives: the connection is enough.
      if (c.scheme == "https") {
        server.WaitForConnections(1, kPatience);
        // The extra 50 ms lets the cancel land while the client waits in the handshake, not while
        // it connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } else {
        server.WaitForRequests(1, kPatience);
      }
      request.cancel->Cancel();
    });
    const EngineResponse response = engine.Perform(request);
    // The thread captures `request` and `c` by reference, so it is joined before the iteration
    // ends and they go away.
    canceller.join();
    EXPECT_EQ(response.outcome, Outcome::kRefused);
    EXPECT_EQ(response.failure, Failure::kCancelled);
    // The server sees the client close its end, which shows the engine did not leave the socket
    // open.
    EXPECT_TRUE(server.WaitForPeerCloses(1, kPatience)) << "the connection was closed";
  }
}

// A loopback port whose listen queue is full: the kernel drops every further
// SYN, so a connect to it waits (RFC 6298 retransmits) until given up.
class FullBacklog {
 public:
  FullBacklog() {
    const testing::LoopbackSocket bound = testing::BindLoopback(0);
    // The port is the one the bound socket received, since 0 was asked for.
    listen_fd_ = bound.fd;
    port_ = bound.port;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // Connections nobody accepts fill the queue.
    for (int i = 0; i < 4; ++i) {
      // The sockets are non-blocking, so each connect returns at once without waiting for an
      // accept. Their results are not checked.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // The fillers stay open until the destructor, keeping the queue full for the test's whole
      // run.
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    // The fillers are closed before the listening socket.
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(EngineCancelTest, CancelStopsAConnectThatWaits) {
  FullBacklog backlog;
  RequestEngine engine;
  EngineRequest request = Get(backlog.url());
  request.phase_timeout_ms = 60000;
  request.cancel = std::make_shared<CancelSignal>();
  // Whenever the cancel comes, before the connect or during it, the request
  // ends cancelled; after 60 s it would end timed out.
  std::thread canceller([&] {
    // 200 ms in, the engine is either still before its connect or waiting in it; either way the
    // outcome must be kCancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    request.cancel->Cancel();
  });
  const EngineResponse response = engine.Perform(request);
  canceller.join();
  EXPECT_EQ(response.failure, Failure::kCancelled);
}

TEST(EngineCancelTest, CancelledConnectionIsNotReused) {
  TestServer server;
  server.Route("/page", Respond(200, {}, "page"));
  server.Route("/stall", [](const testing::RecordedRequest&) {
    Reply reply;
    reply.mode = Reply::Mode::kStall;
    return reply;
  });
  RequestEngine engine;
  // This first request opens connection 1 and leaves it in the pool.
  ASSERT_EQ(engine.Perform(Get(server.url("/page"))).body, "page");
  EngineRequest stalled = Get(server.url("/stall"));
  stalled.cancel = std::make_shared<CancelSignal>();
  std::thread canceller([&] {
    // The loop polls every 5 ms until the server has recorded the stalled request as its second,
    // giving up after kPatience; then it cancels.
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         server.requests().size() < 2 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stalled.cancel->Cancel();
  });
  EXPECT_EQ(engine.Perform(stalled).failure, Failure::kCancelled);
  canceller.join();
  // After the cancel, this request has to open connection 2, because the cancelled connection was
  // not returned to the pool.
  ASSERT_EQ(engine.Perform(Get(server.url("/page"))).body, "page");
  const std::vector<testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, 1) << "the stalled request reused the pooled connection";
  EXPECT_EQ(requests[2].connection, 2) << "which the cancel closed";
}

TEST(EngineCancelTest, CancelStopsARedirectChain) {
  TestServer server;
  server.Route("/a", testing::Redirect("/b"));
  server.Route("/b", testing::Redirect("/c"));
  server.Route("/c", Respond(200, {}, "end"));
  RequestEngine engine;
  EngineRequest request = Get(server.url("/a"));
  request.cancel = std::make_shared<CancelSignal>();
  std::vector<std::string> answered;
  // on_response is called once for each response the engine gets. Cancelling in the first call,
  // for /a, stops the engine before it requests /b.
  request.on_response = [&](const std::string& url, const std::string&, bool followed) {
    answered.push_back(url);
    EXPECT_TRUE(followed);
    request.cancel->Cancel();
  };
  const EngineResponse response = engine.Perform(request);
  EXPECT_EQ(response.failure, Failure::kCancelled);
  // final_url already points at /b, although /b was never requested.
  EXPECT_EQ(response.final_url, server.url("/b")) << "the hop it would have made next";
  EXPECT_EQ(answered, std::vector<std::string>{server.url("/a")});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/a");
}

TEST(EngineCancelTest, OneSignalStopsEveryRequestThatCarriesIt) {
  SilentServer silent;
  RequestEngine engine;
  auto signal = std::make_shared<CancelSignal>();
  // All three slots exist before any thread starts, so the vector never reallocates, and each
  // worker writes only its own element.
  std::vector<EngineResponse> responses(3);
  std::vector<std::thread> workers;
  for (EngineResponse& response : responses) {
    // Three threads share one engine and one signal, each with its own request to a server that
    // never answers.
    workers.emplace_back([&] {
      EngineRequest request = Get(silent.url("/"));
      request.phase_timeout_ms = 60000;
      request.cancel = signal;
      response = engine.Perform(request);
    });
  }
  // After 100 ms some requests may not have started. A signal raised before start also ends as
  // kCancelled, so each request reports kCancelled either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  signal->Cancel();
  for (std::thread& worker : workers) worker.join();
  for (const EngineResponse& response : responses) {
    EXPECT_EQ(response.failure, Failure::kCancelled);
  }
}

// ---------------------------------------------------------------------------
// The body cap

// `size` bytes that differ along the way, so that a cut shows where it fell.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The letters repeat every 23 bytes, so a cut or a shift by anything but a multiple of 23 breaks
  // the comparison with a prefix.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

std::string Chunked(const std::string& body) {
  // 64 KiB chunks: a 5 MiB body becomes 80 chunks, each headed "10000\r\n" in hex, then the zero
  // chunk and the empty trailer.
  constexpr size_t kChunk = 64 << 10;
  std::string out;
  for (size_t at = 0; at < body.size(); at += kChunk) {
    const std::string piece = body.substr(at, kChunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(EngineBodyCapTest, BodyOverTheCapIsCutThere) {
  constexpr size_t kCap = 1 << 20;
  const std::string five = Pattern(5 << 20);
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    Script script;
    size_t cap;
    size_t expected_size;
    bool cut;
    const char* why;
  };
  // The endless rows repeat Pattern(23 * 200). 4600 is a multiple of 23, so the stream stays one
  // unbroken pattern and any prefix equals five.substr of the same size.
  const Case cases[] = {
      {Script(ok + "Content-Length: 5242880\r\n\r\n" + five), kCap, kCap, true,
       "a declared 5 MB body gives its first 1 MB"},
      {Script(ok + "Connection: close\r\n\r\n" + five), kCap, kCap, true,
       "so does one that ends with the connection"},
      {Script(ok + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(five)), kCap, kCap, true,
       "and a chunked one"},
      {Script(ok + "Content-Length: 1073741824\r\n\r\n", Script::kEndless, Pattern(23 * 200)), kCap,
       kCap, true, "a declared length over the engine's limit is read up to the cap"},
      {Script(ok + "Connection: close\r\n\r\n", Script::kEndless, Pattern(23 * 200)), kCap, kCap,
       true, "an endless body stops at the cap"},
      {Script(ok + "Content-Length: 1048576\r\n\r\n" + five.substr(0, kCap)), kCap, kCap, false,
       "a body of exactly the cap is whole"},
      {Script(ok + "Content-Length: 1000\r\n\r\n" + five.substr(0, 1000)), kCap, 1000, false,
       "a body under the cap is whole"},
      {Script(ok + "Content-Length: 5242880\r\n\r\n" + five), 0, five.size(), false,
       "no cap: the whole body, within the engine's limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each connection gets the case's script by copy from the captured table entry.
    ScriptedServer server([&](const std::string&) { return c.script; });
    RequestEngine engine;
    EngineRequest request = Get(server.origin() + "/page");
    request.max_body_bytes = c.cap;
    const EngineResponse response = engine.Perform(request);
    // A cut body still counts as a complete response: the outcome is kComplete, the failure kNone,
    // and the http status kOk, with body_cut set.
    ASSERT_EQ(response.outcome, Outcome::kComplete);
    EXPECT_EQ(response.failure, Failure::kNone);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.header_text.starts_with(ok));
    ASSERT_EQ(response.body.size(), c.expected_size);
    EXPECT_TRUE(response.body == five.substr(0, c.expected_size)) << "the first bytes, in order";
    EXPECT_EQ(response.body_cut, c.cut);
    const http::RequestOutcome outcome = OutcomeOf(response);
    EXPECT_EQ(outcome.status, http::RequestOutcome::Status::kOk);
    EXPECT_EQ(outcome.body_cut, c.cut);
    EXPECT_EQ(outcome.bytes, c.expected_size);
  }
}

TEST(EngineBodyCapTest, CapAboveTheEngineLimitCutsAtTheLimit) {
  ScriptedServer server([](const std::string&) {
    return Script("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Script::kEndless,
                  std::string(64 << 10, 'x'));
  });
  RequestEngine engine;
  EngineRequest request = Get(server.origin() + "/");
  // Twice the engine's own limit: the lower of the two bounds wins, so the body stops at
  // kMaxBodyBytes.
  request.max_body_bytes = RequestEngine::kMaxBodyBytes * 2;
  const EngineResponse response = engine.Perform(request);
  ASSERT_TRUE(response.complete());
  EXPECT_EQ(response.body.size(), RequestEngine::kMaxBodyBytes);
  EXPECT_TRUE(response.body_cut);
}

TEST(EngineBodyCapTest, CutConnectionIsNotReused) {
  TestServer server;
  server.Route("/small", Respond(200, {}, "small"));
  server.Route("/big", Respond(200, {}, std::string(4 << 20, 'b')));
  RequestEngine engine;
  ASSERT_EQ(engine.Perform(Get(server.url("/small"))).body, "small");
  EngineRequest big = Get(server.url("/big"));
  // 1000 bytes of a 4 MiB body. The rest is never read, so the connection cannot carry another
  // request, and the third request below opens connection 2.
  big.max_body_bytes = 1000;
  const EngineResponse cut = engine.Perform(big);
  EXPECT_EQ(cut.body, std::string(1000, 'b'));
  EXPECT_TRUE(cut.body_cut);
  ASSERT_EQ(engine.Perform(Get(server.url("/small"))).body, "small");
  const std::vector<testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, 1) << "the cut request reused the pooled connection";
  EXPECT_EQ(requests[2].connection, 2) << "which the cut closed";
}

TEST(EngineBodyCapTest, RedirectBodiesAreCutAndFollowed) {
  ScriptedServer server([](const std::string& target) {
    if (target == "/a") {
      // The 302 carries 5000 bytes, more than the cap of 100. Its body is cut, yet the redirect to
      // /b is still followed.
      return Script("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 5000\r\n\r\n" +
                    std::string(5000, 'r'));
    }
    return Script("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'e'));
  });
  RequestEngine engine;
  EngineRequest request = Get(server.origin() + "/a");
  request.max_body_bytes = 100;
  const EngineResponse response = engine.Perform(request);
  ASSERT_TRUE(response.complete());
  EXPECT_EQ(response.final_url, server.origin() + "/b");
  // The body and the cut flag describe only the final response, the first 100 bytes of /b.
  EXPECT_EQ(response.body, std::string(100, 'e'));
  EXPECT_TRUE(response.body_cut);
}

// ---------------------------------------------------------------------------
// Addresses

TEST(EngineAddressTest, RequestTargetIsPercentEncodedAsUtf8) {
  TestServer server;
  server.Route("*", Respond(200, {}, ""));
  RequestEngine engine;
  // Each path is requested through server.url and compared with the target the server records:
  // non-ASCII characters and blanks become percent-escaped UTF-8 bytes, escapes already there are
  // kept, and the fragment is dropped.
  const struct {
    std::string path;
    std::string target;
    const char* why;
  } cases[] = {
      {"/中 文?q=中", "/%E4%B8%AD%20%E6%96%87?q=%E4%B8%AD", "non-ASCII and blanks, as UTF-8 bytes"},
      {"/a%20b?x=%E4", "/a%20b?x=%E4", "escapes already there stay as they are"},
      {"/p#frag", "/p", "the fragment is not sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(engine.Perform(Get(server.url(c.path))).complete());
    EXPECT_EQ(server.last_request().target, c.target);
  }
}

TEST(EngineAddressTest, AnythingButHttpAndHttpsIsRefused) {
  RequestEngine engine;
  // Another scheme, a string that is not a URL, and the empty string all end as
  // kRefused/kBadAddress.
  for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "not an address", ""}) {
    SCOPED_TRACE(url);
    const EngineResponse response = engine.Perform(Get(url));
    EXPECT_EQ(response.outcome, Outcome::kRefused);
    EXPECT_EQ(response.failure, Failure::kBadAddress);
  }
}

}  // namespace
}  // namespace vellox::platform
