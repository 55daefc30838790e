// Cookies a hostile site can send: one response's 7,500 cookies stored in a
// real SQLite file (a first response, and one more over a store that already
// holds a domain's fill), the same response end to end through WebRequestObject
// from the loopback test server, and the merge of the 55-line Set-Cookie chain
// whose every line once doubled the cookie text. And, in a full store, what
// every request pays (the lookup of its cookies) and a response that makes
// room for its cookies.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/cookie_handling.h"
#include "http/cookie_store.h"
#include "http/web_request_object.h"
#include "platform/curl_engine.h"
#include "tests/support/test_server.h"

namespace vellox::http {
namespace {

constexpr int kFlood = 7500;

// A folder that goes away with the benchmark.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vellox-cookie-bench-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<std::string> FloodLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kFlood; ++i) lines.push_back("c" + std::to_string(i) + "=v; Path=/");
  return lines;
}

// Argument: 1 = a new file each time (the first response), 0 = the same
// store, which already holds the domain's 180 (every later response).
void BM_StoreResponseCookies(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const std::vector<std::string> lines = FloodLines();
  TempDir dir;
  int files = 0;
  std::unique_ptr<CookieStore> store;
  for (auto _ : state) {
    if (fresh || !store) {
      state.PauseTiming();
      store.reset();
      store =
          OpenCookieStore(dir.file(std::to_string(++files) + ".sqlite"), StoreFile::kNamedByUser)
              .store;
      state.ResumeTiming();
    }
    if (store->SetCookies("http://site.org/", lines) != lines.size()) {
      state.SkipWithError("cookies refused");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFlood);
}
BENCHMARK(BM_StoreResponseCookies)
    ->ArgName("fresh")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One request whose answer sets 7,500 cookies, to a SQLite store: header
// parsing, the merge, the store, and the next request's 180 cookies.
void BM_FloodedRequest(benchmark::State& state) {
  std::vector<std::string> head{"Content-Type: text/html"};
  for (int i = 0; i < kFlood; ++i)
    head.push_back("Set-Cookie: c" + std::to_string(i) + "=v; path=/");
  testing::TestServer server;
  server.Route("/page", testing::Respond(200, head, "<html></html>"));
  TempDir dir;
  auto store = OpenCookieStore(dir.file("cookies.sqlite"), StoreFile::kNamedByUser).store;
  platform::RequestEngine engine;
  const HttpContext context{*store, engine};
  const std::string url(server.url("/page"));
  for (auto _ : state) {
    text::Bytes body = WebRequestObject(context, url);
    if (body.empty()) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_FloodedRequest)->UseRealTime()->Unit(benchmark::kMillisecond);

// One request's cookie lookup in a SQLite store holding 3,000 lasting cookies
// over 300 domains (a full store): the request's host and its parent domains
// are looked up, ten cookies go.
std::vector<std::string> TenLastingCookies(int d) {
  std::vector<std::string> lines;
  for (int c = 0; c < 10; ++c) {
    lines.push_back("c" + std::to_string(c) + "=value" + std::to_string(d) + "; Max-Age=86400");
  }
  return lines;
}

std::string HostUrl(int d) { return "http://www.d" + std::to_string(d) + ".example.org/"; }

void FillStore(CookieStore& store) {
  for (int d = 0; d < 300; ++d) store.SetCookies(HostUrl(d), TenLastingCookies(d));
}

void BM_LookupInFullStore(benchmark::State& state) {
  TempDir dir;
  auto store = OpenCookieStore(dir.file("cookies.sqlite"), StoreFile::kNamedByUser).store;
  FillStore(*store);
  const std::string url = "http://www.d150.example.org/search?q=x";
  for (auto _ : state) {
    auto header = store->CookiesFor(url);
    if (!header || header->size() < 10 * 10) state.SkipWithError("cookies missing");
    benchmark::DoNotOptimize(header);
  }
}
BENCHMARK(BM_LookupInFullStore)->Unit(benchmark::kMicrosecond);

// A response from a new host that sets ten lasting cookies in the same full
// store: the ten least recently used of other hosts make room.
void BM_StoreIntoFullStore(benchmark::State& state) {
  TempDir dir;
  auto store = OpenCookieStore(dir.file("cookies.sqlite"), StoreFile::kNamedByUser).store;
  FillStore(*store);
  int d = 300;
  for (auto _ : state) {
    if (store->SetCookies(HostUrl(d), TenLastingCookies(d)) != 10) {
      state.SkipWithError("cookies refused");
    }
    ++d;
  }
}
BENCHMARK(BM_StoreIntoFullStore)->Unit(benchmark::kMicrosecond);

// The Set-Cookie values of the chain as WebRequestObject collects them.
std::string ChainedCookieText() {
  auto item = [](int i) { return std::string(i < 10 ? "Q0" : "Q") + std::to_string(i) + "="; };
  std::string text;
  for (int i = 27; i >= 1; --i) text += item(i) + "; ";
  text += "Z= " + item(1) + "; ";
  for (int i = 1; i <= 27; ++i) text += item(i) + " " + item(i + 1) + " " + item(i + 1) + "; ";
  return text;
}

void BM_MergeChainedCookies(benchmark::State& state) {
  const std::string chain(ChainedCookieText());
  for (auto _ : state) {
    std::string base, additions = chain;
    benchmark::DoNotOptimize(MergeCookies(base, additions).size());
  }
}
BENCHMARK(BM_MergeChainedCookies)->Unit(benchmark::kMicrosecond);

// The merge of a response's 7,500 cookies over an empty text.
void BM_MergeFlood(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < kFlood; ++i) text += "c" + std::to_string(i) + "=v; ";
  const std::string flood(text);
  for (auto _ : state) {
    std::string base, additions = flood;
    benchmark::DoNotOptimize(MergeCookies(base, additions).size());
  }
}
BENCHMARK(BM_MergeFlood)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellox::http

BENCHMARK_MAIN();
