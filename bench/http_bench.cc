// Requests per second to the loopback test server through WebRequestObject,
// with the engine's sharing (DNS answers, TLS sessions, connections) on and
// off, over http and https, from one and from two threads; and how soon a
// cancelled request that waits on a silent server returns and closes its
// connection.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/cookie_store.h"
#include "http/web_request_object.h"
#include "platform/curl_engine.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_server.h"

namespace vellox::http {
namespace {

using testing::TestServer;

struct Setup {
  explicit Setup(TestServer::Transport transport) : server(transport) {
    server.Route("/page",
                 testing::Respond(200, {"Content-Type: text/html"}, std::string(16 << 10, 'p')));
    for (bool share : {false, true}) {
      platform::EngineOptions options;
      options.extra_ca_file = TestServer::CertificateFile();
      options.share = share;
      engines[share] = std::make_unique<platform::RequestEngine>(options);
    }
  }
  TestServer server;
  std::unique_ptr<http::CookieStore> cookies = http::NewMemoryCookieStore();
  std::unique_ptr<platform::RequestEngine> engines[2];
};

Setup& ForTransport(bool https) {
  static Setup plain(TestServer::Transport::kHttp);
  static Setup secure(TestServer::Transport::kHttps);
  return https ? secure : plain;
}

// Arguments: https (0/1), share (0/1).
void BM_WebRequestObject(benchmark::State& state) {
  Setup& setup = ForTransport(state.range(0) != 0);
  const HttpContext context{*setup.cookies, *setup.engines[state.range(1) != 0]};
  const std::string url(setup.server.url("/page"));
  for (auto _ : state) {
    text::Bytes body = WebRequestObject(context, url);
    if (body.empty()) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebRequestObject)
    ->ArgNames({"https", "share"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A request whose server has read it and answers nothing, cancelled from
// another thread. The time is from Cancel() to Perform() returning; the
// counter close_ms is from Cancel() to the server seeing the connection closed.
void BM_CancelStalledRequest(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  testing::ScriptedServer server(
      [](const std::string&) { return testing::Script("", testing::Script::kStall); });
  platform::RequestEngine engine;
  double close_ms = 0;
  size_t done = 0;
  for (auto _ : state) {
    platform::EngineRequest request;
    request.url = server.origin() + "/stall";
    request.phase_timeout_ms = 60000;
    request.cancel = std::make_shared<platform::CancelSignal>();
    platform::EngineResponse response;
    Clock::time_point returned;
    std::thread worker([&] {
      response = engine.Perform(request);
      returned = Clock::now();
    });
    if (!server.WaitForRequests(done + 1, std::chrono::seconds(10))) {
      state.SkipWithError("the request never arrived");
    }
    const Clock::time_point cancelled = Clock::now();
    request.cancel->Cancel();
    const bool closed =
        server.WaitForPeerCloses(static_cast<int>(done + 1), std::chrono::seconds(10));
    const Clock::time_point seen = Clock::now();
    worker.join();
    ++done;
    if (!closed || response.failure != platform::EngineResponse::Failure::kCancelled) {
      state.SkipWithError("the request was not cancelled");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - cancelled).count());
    close_ms += std::chrono::duration<double, std::milli>(seen - cancelled).count();
  }
  state.counters["close_ms"] = benchmark::Counter(close_ms / std::max<size_t>(done, 1));
}
BENCHMARK(BM_CancelStalledRequest)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellox::http

BENCHMARK_MAIN();
