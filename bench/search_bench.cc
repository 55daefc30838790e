// The search providers' speed. Extraction: a site's whole page handling (the
// page read as UTF-8, ill-formed bytes repaired, or percent-decoded; then
// every pass, rows filled with their texts) over generated pages of that
// site's markup at 50 results, 1 MB and 8 MB. Page text: that first step
// alone over a 1 MB page; GBK: the code page 936 edge conversion of the same
// page, for a site that declares that encoding. End to end: one search through
// the sample sites on loopback, from the address to the filled rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/site_pages.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "platform/icu_code_pages.h"
#include "search/cloud_disk_search.h"
#include "search/resource_search.h"
#include "search/site_catalog.h"
#include "search/site_search.h"
#include "text/encoding.h"
#include "tools/sample_sites.h"

namespace vellox::search {
namespace {

using bench::GeneratedPage;
using bench::kOrigin;
using bench::ProgramFor;
using tools::SampleSite;

// The body as the site sends it: a percent-encoded page is decoded whole, so
// the extraction pays for that decode as it would on a real search.
void BM_Extraction(benchmark::State& state) {
  const auto sample = static_cast<SampleSite>(state.range(0));
  const SiteProgram& site = ProgramFor(sample);
  const AddressValues addresses = AddressesFor(site.definition(), BuiltInSiteRoots());
  const std::string body = GeneratedPage(sample, static_cast<size_t>(state.range(1)));
  int rows = 0;
  for (auto _ : state) {
    const std::vector<ResultRow> cut = PageRows(site, addresses, body);
    rows = static_cast<int>(cut.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
  state.counters["rows"] = rows;
  state.counters["page_kB"] = body.size() / 1024.0;
}

void ExtractionArgs(benchmark::internal::Benchmark* b) {
  for (int site = 1; site <= 8; ++site) {
    for (int64_t bytes : {int64_t{0}, int64_t{1} << 20, int64_t{8} << 20}) b->Args({site, bytes});
  }
  b->ArgNames({"site", "bytes"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Extraction)->Apply(ExtractionArgs);

// A 1 MB page of a site's markup, mostly ASCII with runs of Chinese, read as
// a page: checked for ill-formed UTF-8 (none here), copied.
void BM_PageText(benchmark::State& state) {
  const std::string page = GeneratedPage(static_cast<SampleSite>(state.range(0)), 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(text::PageText(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  state.counters["non_ascii_%"] =
      100.0 * std::count_if(page.begin(), page.end(), high) / static_cast<double>(page.size());
}
BENCHMARK(BM_PageText)->Arg(1)->Arg(5)->Arg(7)->ArgName("site")->Unit(benchmark::kMicrosecond);

// The same page in code page 936, turned into UTF-8 as a site that declares
// that encoding would have it.
void BM_GbkToUtf8(benchmark::State& state) {
  const std::string gbk =
      platform::Utf8ToGbk(GeneratedPage(static_cast<SampleSite>(state.range(0)), 1 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(text::GbkToUtf8(gbk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * gbk.size());
}
BENCHMARK(BM_GbkToUtf8)->Arg(1)->Arg(5)->Arg(7)->ArgName("site")->Unit(benchmark::kMicrosecond);

// One search of a 50-result page through the sample sites on loopback.
void BM_EndToEnd(benchmark::State& state) {
  static tools::SampleSitesServer* server = [] {
    auto* s = new tools::SampleSitesServer(50);
    s->Start("127.0.0.1", 0);
    return s;
  }();
  const auto sample = static_cast<SampleSite>(state.range(0));
  const SiteRoots roots = server->Roots(BuiltInSiteRoots());
  const auto cookies = http::NewMemoryCookieStore();
  const SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  const bool film = sample <= SampleSite::kSite6;
  SearchRequest request;
  request.source =
      film ? ResourceSiteSource(static_cast<int>(sample))
           : (sample == SampleSite::kPro ? Source::kProfessional : Source::kComprehensive);
  request.keyword = "星际";
  int rows = 0;
  for (auto _ : state) {
    const SearchOutcome outcome =
        film ? ResourceSearch(request, environment) : CloudDiskSearch(request, environment);
    rows = static_cast<int>(outcome.rows.size());
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_EndToEnd)->DenseRange(1, 8)->ArgName("site")->Unit(benchmark::kMillisecond);

// All six sites at once, each answering its 50-result page after its own delay
// (site N after N x 50 ms): the whole search should take the slowest site's
// time, never near the sum.
void BM_AllSitesAtOnce(benchmark::State& state) {
  static tools::SampleSitesServer* server = [] {
    auto* s = new tools::SampleSitesServer(50);
    s->Start("127.0.0.1", 0);
    for (int site = 1; site <= 6; ++site) {
      s->SetAnswerDelay(static_cast<SampleSite>(site), std::chrono::milliseconds(50 * site));
    }
    return s;
  }();
  const SiteRoots roots = server->Roots(BuiltInSiteRoots());
  const auto cookies = http::NewMemoryCookieStore();
  const SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  int rows = 0;
  for (auto _ : state) {
    std::vector<std::future<SearchOutcome>> runs;
    for (int site = 1; site <= 6; ++site) {
      runs.push_back(std::async(std::launch::async, [&environment, site] {
        return RunSiteSearch({ResourceSiteSource(site), "星际", 0, {}}, environment);
      }));
    }
    rows = 0;
    for (auto& run : runs) rows += static_cast<int>(run.get().rows.size());
  }
  state.counters["rows"] = rows;
  state.counters["slowest_site_ms"] = 300;
}
BENCHMARK(BM_AllSitesAtOnce)->UseRealTime()->Unit(benchmark::kMillisecond);

// Six searches at the same time (sites 1..6, no delay), through one engine and
// its shared connection pool or through six engines of their own.
void BM_SixSearches(benchmark::State& state) {
  static tools::SampleSitesServer* server = [] {
    auto* s = new tools::SampleSitesServer(50);
    s->Start("127.0.0.1", 0);
    return s;
  }();
  const bool shared = state.range(0) != 0;
  const SiteRoots roots = server->Roots(BuiltInSiteRoots());
  const auto cookies = http::NewMemoryCookieStore();
  std::vector<std::unique_ptr<platform::RequestEngine>> engines;
  for (int i = 0; i < (shared ? 1 : 6); ++i) {
    engines.push_back(std::make_unique<platform::RequestEngine>());
  }
  for (auto _ : state) {
    std::vector<std::future<size_t>> runs;
    for (int site = 1; site <= 6; ++site) {
      platform::RequestEngine& engine = *engines[shared ? 0 : site - 1];
      runs.push_back(std::async(std::launch::async, [&, site] {
        const SearchEnvironment environment{roots, {*cookies, engine}};
        return RunSiteSearch({ResourceSiteSource(site), "星际", 0, {}}, environment).rows.size();
      }));
    }
    for (auto& run : runs) benchmark::DoNotOptimize(run.get());
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_SixSearches)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The server's own share of an end-to-end search: generating the page.
void BM_ServerPage(benchmark::State& state) {
  const auto sample = static_cast<SampleSite>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools::ResultPage(sample, "星际", 0, 50, kOrigin));
  }
}
BENCHMARK(BM_ServerPage)->DenseRange(1, 8)->ArgName("site")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellox::search

BENCHMARK_MAIN();
