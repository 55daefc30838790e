#pragma once
// A search the program owns: one request asked of several sites at once on a
// TaskPool, each site's outcome handed out as it arrives, the whole run
// cancellable from any thread. The window, the command line and the Torznab
// server all start their searches (and resolutions) as runs, so none of them
// keeps threads of its own and a superseded search stops at once instead of
// holding its connections until its time-outs.
//
// Thread rules: Start, Cancel and the queries are safe from any thread. The
// handlers run on pool threads (on_done also on the thread that cancels), one
// call at a time per run, and never once Cancel() has returned.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "search/search_request.h"
#include "search/task_pool.h"

namespace vellox::search {

namespace detail {
struct RunState;
}

// Removes a cancel hook when it goes out of scope.
class CancelHook {
 public:
  CancelHook() = default;
  CancelHook(std::shared_ptr<detail::RunState> state, int id) : state_(std::move(state)), id_(id) {}
  ~CancelHook();
  CancelHook(CancelHook&& other) noexcept = default;
  CancelHook& operator=(CancelHook&& other) noexcept;
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  std::shared_ptr<detail::RunState> state_;
  int id_ = 0;
};

// What a site's task sees of its run.
class RunControl {
 public:
  explicit RunControl(std::shared_ptr<detail::RunState> state) : state_(std::move(state)) {}
  bool cancelled() const;
  // Calls `wake` once when the run is cancelled (at once, on this thread, if
  // it already is), until the returned hook goes: the way a task waiting on
  // the network is woken.
  [[nodiscard]] CancelHook OnCancel(std::function<void()> wake) const;
  // Runs `effect` as a handler of the run does (one at a time, never once
  // Cancel() has returned), or not at all when the run is cancelled: how a
  // task whose result is not a search outcome hands it out.
  void Deliver(const std::function<void()>& effect) const;

 private:
  std::shared_ptr<detail::RunState> state_;
};

// One site's part of a run.
struct SiteTask {
  std::function<SearchOutcome(const RunControl& control)> run;
};

class SearchRun {
 public:
  using OutcomeHandler = std::function<void(SearchOutcome outcome)>;
  // `cancelled`: the run was cancelled before every task had ended.
  using DoneHandler = std::function<void(bool cancelled)>;

  // Starts every task on `pool`. `on_outcome` gets each task's outcome as it
  // ends; `on_done` comes once, after the last outcome, or from Cancel().
  // A task the pool refuses (it is shutting down) ends without an outcome.
  static std::shared_ptr<SearchRun> Start(TaskPool& pool, std::vector<SiteTask> tasks,
                                          OutcomeHandler on_outcome, DoneHandler on_done);
  ~SearchRun();

  // Stops the run: tasks not yet begun never run, running ones are woken
  // through their cancel hooks, and no outcome is handed out from now on.
  // A handler may call it.
  void Cancel();
  bool cancelled() const;
  // Whether every task has ended (its thread has let go of the run).
  bool finished() const;
  // Waits until finished() or `timeout` passes; true when finished.
  bool WaitUntilFinished(std::chrono::milliseconds timeout) const;

 private:
  explicit SearchRun(std::shared_ptr<detail::RunState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RunState> state_;
};

}  // namespace vellox::search
