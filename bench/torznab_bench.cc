// The Torznab server's speed and size. One site: a t=search through the
// server against the same search made by the provider directly, both against
// a sample site that takes 50 ms to answer, so `overhead_ms` is what the server
// adds (target: 5 ms). Caps: 100 clients asking t=caps at once, each on its own
// connection; `all_answered_ms` is the time until the last answer (target:
// 1 s). Idle: vellox-search serve as a child process, its resident memory
// (VmRSS of /proc/PID/status, target: under 30 MB) and threads once it serves.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/torznab_backend.h"
#include "cli/torznab_server.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/resource_search.h"
#include "search/search_service.h"
#include "tools/sample_sites.h"

namespace vellox::cli {
namespace {

using Clock = std::chrono::steady_clock;
// The key the server is started with; every request built by Api carries it, and the spawned serve
// process gets it too.
constexpr char kKey[] = "bench-key";
// Only site 3 gets this delay, so both the direct search and the served search wait on it.
constexpr auto kSiteTime = std::chrono::milliseconds(50);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sample sites and a TorznabServer both on ports the system picks, the server answering through a
// SearchService over those sites via ProviderBackend. Members are destroyed in reverse order, so
// the server goes before the service, and the service before the cookies and engine it was built
// from.
struct Fixture {
  Fixture() {
    sites.Start("127.0.0.1", 0);
    // Roots are filled in the body, after the sample sites have started.
    roots = sites.Roots(search::BuiltInSiteRoots());
    TorznabServerOptions options;
    options.port = 0;
    options.api_key = kKey;
    options.link_key = "bench";
    options.site_interval = std::chrono::milliseconds(0);
    service = std::make_unique<search::SearchService>(nullptr, roots, environment.http,
                                                      search::SearchService::Options{});
    server = std::make_unique<TorznabServer>(ProviderBackend(*service), options);
    std::string error;
    server->Start(error);
  }
  tools::SampleSitesServer sites;
  search::SiteRoots roots;
  std::unique_ptr<http::CookieStore> cookies = http::NewMemoryCookieStore();
  platform::RequestEngine engine;
  search::SearchEnvironment environment{roots, {*cookies, engine}};
  std::unique_ptr<search::SearchService> service;
  std::unique_ptr<TorznabServer> server;
};

// Api("site3", "t=caps") gives
// "/api/v2.0/indexers/site3/results/torznab/api?apikey=bench-key&t=caps". The query is appended as
// given, so the caller encodes it.
std::string Api(const std::string& id, const std::string& query) {
  return "/api/v2.0/indexers/" + id + "/results/torznab/api?apikey=" + std::string(kKey) + "&" +
         query;
}

void BM_SearchOneSite(benchmark::State& state) {
  Fixture f;
  f.sites.SetAnswerDelay(tools::SampleSite::kSite3, kSiteTime);
  httplib::Client client("127.0.0.1", f.server->port());
  double direct_ms = 0, served_ms = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    search::SearchRequest request;
    request.source = search::Source::kSite3;
    request.keyword = "星际";
    // The direct search comes first, then the served one right after it in the same iteration, so
    // both see the same delayed site.
    const search::SearchOutcome outcome = search::ResourceSearch(request, f.environment);
    const Clock::time_point middle = Clock::now();
    // q carries the same keyword as the direct request, percent-encoded as UTF-8.
    const auto result = client.Get(Api("site3", "t=search&q=%E6%98%9F%E9%99%85").c_str());
    const Clock::time_point end = Clock::now();
    // A failed answer, or a direct search with other than ten rows, stops the loop.
    if (!result || result->status != 200 || outcome.rows.size() != 10) {
      state.SkipWithError("search failed");
      break;
    }
    direct_ms += Ms(middle - start);
    served_ms += Ms(end - middle);
    ++runs;
  }
  // With no completed run no counters are set, which also avoids dividing by zero.
  if (runs == 0) return;
  state.counters["site_ms"] = direct_ms / runs;
  state.counters["served_ms"] = served_ms / runs;
  // A per-run average of the difference: served at 53 ms against direct at 51 ms gives 2 ms.
  state.counters["overhead_ms"] = (served_ms - direct_ms) / runs;
}
BENCHMARK(BM_SearchOneSite)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HundredConcurrentCaps(benchmark::State& state) {
  Fixture f;
  const int port = f.server->port();
  double slowest_ms = 0;
  int failures = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < 100; ++i) {
      // Each task builds its own client, so each of the 100 requests has a connection of its own.
      // The 5 s read timeout turns a stalled answer into a failure instead of a hang.
      answers.push_back(std::async(std::launch::async, [port] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        const auto result = client.Get(Api("all", "t=caps").c_str());
        return result && result->status == 200;
      }));
    }
    // The answers are collected in order, and the last one to come in bounds the span. slowest_ms
    // keeps the worst of the ten iterations, and failures add up over all of them.
    for (auto& answer : answers) failures += answer.get() ? 0 : 1;
    slowest_ms = std::max(slowest_ms, Ms(Clock::now() - start));
  }
  state.counters["all_answered_ms"] = slowest_ms;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_HundredConcurrentCaps)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The status line `name` of process `pid`, as a number (kB for VmRSS).
long StatusNumber(pid_t pid, const std::string& name) {
  // The same parse as a /proc status line, but for another process; -1 when the file or the line
  // is missing.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

void BM_IdleServeProcess(benchmark::State& state) {
  // The folder is named by this process's pid, so two runs at once do not share it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vellox-torznab-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const std::string err_path = (dir / "err").string();
  long rss_kb = -1, threads = -1;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stderr goes to a file, truncated at each iteration, so the port search sees only
    // this run's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{VELLOX_SEARCH_BINARY,
                                  "--cookies",
                                  (dir / "c.sqlite").string(),
                                  "serve",
                                  "--listen",
                                  "127.0.0.1:0",
                                  "--api-key",
                                  kKey};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int port = -1;
    for (int i = 0; i < 500 && port < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(err_path);
      const std::string err((std::istreambuf_iterator<char>(in)), {});
      const std::string marker = "http://127.0.0.1:";
      const size_t at = err.find(marker);
      if (at != std::string::npos && err.find("/ until", at) != std::string::npos) {
        port = std::stoi(err.substr(at + marker.size()));
      }
    }
    // One caps call, so the answering path has run once, then idle.
    if (port > 0) httplib::Client("127.0.0.1", port).Get(Api("all", "t=caps").c_str());
    // A 200 ms pause after the caps call before VmRSS and Threads are read, so the figures are
    // taken while the process is idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The counters report only the last iteration's figures.
    rss_kb = StatusNumber(pid, "VmRSS");
    threads = StatusNumber(pid, "Threads");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Reported only after the child has been stopped and reaped.
    if (port < 0) state.SkipWithError("serve did not start");
  }
  // VmRSS is in kB, so 30,720 kB shows as 30 MB.
  state.counters["rss_MB"] = rss_kb / 1024.0;
  state.counters["threads"] = static_cast<double>(threads);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleServeProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vellox::cli

BENCHMARK_MAIN();
