/*
 * Tests SearchRun, which starts a list of site tasks on a TaskPool, passes each task's outcome to
 * an outcome handler and calls a done handler with whether the run was cancelled. A finished run
 * hands out every outcome once and calls the done handler once. Cancel() calls the done handler
 * itself, wakes running tasks through the hooks they registered with OnCancel, and keeps queued
 * tasks from starting. A handler may cancel its own run. Repeated superseded runs stay on the
 * pool's threads, and a run with no tasks is finished when Start returns.
 */
#include "search/search_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace vellox::search {
namespace {

using std::chrono::seconds;

// Builds an outcome that carries only its source, the one field these tests read.
SearchOutcome OutcomeOf(Source source) {
  SearchOutcome outcome;
  outcome.source = source;
  return outcome;
}

// A task that waits until its run is cancelled, as one waiting on a silent
// site does, woken through its cancel hook.
SearchOutcome WaitForCancel(const RunControl& control, std::atomic<int>& started) {
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  // The callback sets wake under the same mutex the waiter holds, so the predicate in wait_for
  // cannot miss a cancel that lands between the check and the wait.
  const CancelHook hook = control.OnCancel([&] {
    std::lock_guard lock(mutex);
    wake = true;
    woken.notify_all();
  });
  ++started;
  std::unique_lock lock(mutex);
  // The predicate also guards against spurious wake-ups; the 30 s cap only bounds a run that is
  // never cancelled.
  woken.wait_for(lock, seconds(30), [&] { return wake; });
  return OutcomeOf(Source::kSite1);
}

TEST(SearchRunTest, HandsOutEachOutcomeThenSaysDone) {
  // Three threads for six tasks, so some tasks wait in the queue while others run.
  TaskPool pool(3);
  std::mutex mutex;
  std::multiset<int> sites;
  std::atomic<int> done_calls{0};
  // Starts true, so the check below proves that the done handler passed false.
  bool done_cancelled = true;
  std::vector<SiteTask> tasks;
  for (int site = 1; site <= 6; ++site) {
    tasks.push_back({[site](const RunControl&) { return OutcomeOf(ResourceSiteSource(site)); }});
  }
  auto run = SearchRun::Start(
      pool, std::move(tasks),
      [&](SearchOutcome outcome) {
        // Outcomes may arrive from several pool threads at once, hence the lock around the
        // multiset.
        std::lock_guard lock(mutex);
        sites.insert(SiteNumber(outcome.source));
      },
      [&](bool cancelled) {
        ++done_calls;
        done_cancelled = cancelled;
      });
  ASSERT_TRUE(run->WaitUntilFinished(seconds(10)));
  EXPECT_EQ(sites, (std::multiset<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(done_calls.load(), 1);
  EXPECT_FALSE(done_cancelled);
}

TEST(SearchRunTest, CancelWakesRunningTasksAndHandsOutNothingMore) {
  TaskPool pool(2);
  std::atomic<int> started{0}, outcomes{0}, done_calls{0};
  std::atomic<bool> done_cancelled{false};
  std::vector<SiteTask> tasks;
  // Two run at once and wait; the other four are still queued when cancelled.
  for (int i = 0; i < 6; ++i) {
    tasks.push_back({[&](const RunControl& control) { return WaitForCancel(control, started); }});
  }
  auto run = SearchRun::Start(
      pool, std::move(tasks), [&](SearchOutcome) { ++outcomes; },
      [&](bool cancelled) {
        ++done_calls;
        done_cancelled = cancelled;
      });
  // Polls for up to 1000 × 5 ms = 5 s until both pool threads are inside WaitForCancel.
  for (int i = 0; i < 1000 && started < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(started.load(), 2);
  run->Cancel();
  // These checks come before any wait, because Cancel() itself calls the done handler with true.
  EXPECT_TRUE(run->cancelled());
  EXPECT_EQ(done_calls.load(), 1);
  EXPECT_TRUE(done_cancelled);
  ASSERT_TRUE(run->WaitUntilFinished(seconds(10)));
  EXPECT_EQ(outcomes.load(), 0);
  EXPECT_EQ(started.load(), 2) << "queued tasks of a cancelled run never start";
  EXPECT_EQ(done_calls.load(), 1);
}

TEST(SearchRunTest, ManySupersededRunsStayOnThePoolsThreads) {
  TaskPool pool(4);
  std::atomic<int> started{0};
  std::vector<std::shared_ptr<SearchRun>> runs;
  // 200 runs × 6 tasks each; every run is cancelled before the next one starts, which wakes the
  // older run's waiting tasks.
  for (int i = 0; i < 200; ++i) {
    if (!runs.empty()) runs.back()->Cancel();  // a newer search supersedes the older
    std::vector<SiteTask> tasks;
    for (int site = 0; site < 6; ++site) {
      tasks.push_back({[&](const RunControl& control) { return WaitForCancel(control, started); }});
    }
    runs.push_back(SearchRun::Start(pool, std::move(tasks), nullptr, nullptr));
  }
  runs.back()->Cancel();
  for (const auto& run : runs) ASSERT_TRUE(run->WaitUntilFinished(seconds(10)));
  // The pool never grows past the 4 threads it was given, however many runs queued on it.
  EXPECT_LE(pool.thread_count(), 4u);
}

TEST(SearchRunTest, AHandlerMayCancelItsOwnRun) {
  TaskPool pool(1);
  std::shared_ptr<SearchRun> run;
  std::mutex mutex;
  std::atomic<int> outcomes{0};
  std::vector<SiteTask> tasks(
      3, SiteTask{[](const RunControl&) { return OutcomeOf(Source::kSite2); }});
  {
    // The mutex is held while Start runs, so a handler that fires early blocks until run has been
    // assigned.
    std::lock_guard lock(mutex);
    run = SearchRun::Start(
        pool, std::move(tasks),
        [&](SearchOutcome) {
          ++outcomes;
          std::lock_guard lock(mutex);
          // With one pool thread the other two tasks are still queued, and after this cancel they
          // hand out nothing.
          run->Cancel();  // the first outcome is enough
        },
        nullptr);
  }
  ASSERT_TRUE(run->WaitUntilFinished(seconds(10)));
  EXPECT_EQ(outcomes.load(), 1);
}

TEST(SearchRunTest, AnEmptyRunIsDoneAtOnce) {
  TaskPool pool(1);
  bool done = false;
  // No tasks: Start calls the done handler before it returns.
  auto run = SearchRun::Start(pool, {}, nullptr, [&](bool) { done = true; });
  EXPECT_TRUE(done);
  EXPECT_TRUE(run->finished());
}

}  // namespace
}  // namespace vellox::search
