// The site manager's 全部测试 on the real dialog (offscreen platform): every
// built-in site tested at once through a real search service against the
// sample sites on loopback, sites 1..6 answering after 50..300 ms, the
// professional search after 100 ms, the comprehensive one never (a server
// that accepts and stays silent), with short limits. A 5 ms timer ticks on
// the GUI thread meanwhile; `longest_gap_ms` is the longest time between two
// of its ticks: how long the event loop was held up while the outcomes
// arrived and were shown. Target: 50 ms at most.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "app/site_manager.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_service.h"
#include "search/site_switches.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::bench {
namespace {

constexpr int kTickMilliseconds = 5;
// How long one 全部测试 is watched at most: the silent site ends by its
// limits, well before.
constexpr int kWatchMilliseconds = 2500;

void BM_TestAllSites(benchmark::State& state) {
  tools::SampleSitesServer sites;
  if (!sites.Start("127.0.0.1", 0)) return state.SkipWithError("sample sites did not start");
  for (int site = 1; site <= 6; ++site) {
    sites.SetAnswerDelay(static_cast<tools::SampleSite>(site),
                         std::chrono::milliseconds(50 * site));
  }
  sites.SetAnswerDelay(tools::SampleSite::kPro, std::chrono::milliseconds(100));
  auto silent = std::make_unique<testing::SilentServer>();
  search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  roots.WebSearchRoot = silent->url("/");

  const auto cookies = http::NewMemoryCookieStore();
  search::SearchService::Options options;
  options.limits.phase_timeout_ms = 500;
  options.limits.site_deadline = std::chrono::milliseconds(1000);
  search::SearchService service(nullptr, roots, {*cookies, platform::DefaultRequestEngine()},
                                options);
  search::SiteSwitches switches(std::nullopt);

  double longest_gap_ms = 0;
  double answered = 0;
  double finished = 0;
  for (auto _ : state) {
    app::SiteManager manager(service, switches, {}, {});
    manager.show();
    QCoreApplication::processEvents();

    int tested = 0;
    QObject::connect(&manager, &app::SiteManager::siteTested, [&tested] { ++tested; });
    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 gap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMilliseconds);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      gap = std::max(gap, now - last_tick);
      last_tick = now;
    });
    QEventLoop loop;
    QObject::connect(&manager, &app::SiteManager::testsFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWatchMilliseconds, &loop, &QEventLoop::quit);
    clock.start();
    ticker.start();
    manager.TestAll();
    if (manager.Testing()) loop.exec();
    ticker.stop();
    gap = std::max(gap, clock.nsecsElapsed() - last_tick);
    longest_gap_ms = std::max(longest_gap_ms, gap / 1e6);
    answered = tested;
    finished += manager.Testing() ? 0 : 1;
    manager.close();  // cancels what still runs
  }
  state.counters["longest_gap_ms"] = longest_gap_ms;
  state.counters["sites_tested"] = answered;
  state.counters["runs_finished"] = finished;
  // The silent site's connection is reset, so nothing waits on it at the end.
  silent.reset();
}
BENCHMARK(BM_TestAllSites)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vellox::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
