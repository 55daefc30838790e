#include "search/search_run.h"

#include <atomic>
#include <utility>

namespace vellox::search {
namespace detail {

struct RunState {
  SearchRun::OutcomeHandler on_outcome;
  SearchRun::DoneHandler on_done;

  // Serialises the handlers, and orders Cancel() against them: a handler
  // either ran before Cancel took it or sees `cancelled`. Recursive, so that
  // a handler may cancel its own run.
  std::recursive_mutex deliver;
  std::atomic<bool> cancelled{false};
  bool done_told = false;  // guarded by deliver

  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  std::size_t running = 0;                     // tasks not yet ended; guarded by mutex
  bool all_ended = false;                      // and on_done has been told; guarded by mutex
  std::map<int, std::function<void()>> hooks;  // guarded by mutex
  int next_hook = 0;                           // guarded by mutex

  void Deliver(SearchOutcome outcome) {
    std::lock_guard lock(deliver);
    if (!cancelled && on_outcome) on_outcome(std::move(outcome));
  }

  // One task has let go of the run; the last one tells that it is done.
  void TaskEnded() {
    bool last;
    {
      std::lock_guard lock(mutex);
      last = --running == 0;
    }
    if (last) {
      TellDone(false);
      // Whoever waits learns only after on_done: a finished run said all.
      std::lock_guard lock(mutex);
      all_ended = true;
      ended.notify_all();
    }
  }

  void TellDone(bool was_cancelled) {
    std::lock_guard lock(deliver);
    if (done_told) return;
    done_told = true;
    if (on_done) on_done(was_cancelled);
  }
};

}  // namespace detail

CancelHook::~CancelHook() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->hooks.erase(id_);
}

CancelHook& CancelHook::operator=(CancelHook&& other) noexcept {
  if (this != &other) {
    CancelHook dropped(std::move(*this));
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

bool RunControl::cancelled() const { return state_->cancelled; }

CancelHook RunControl::OnCancel(std::function<void()> wake) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const int id = ++state_->next_hook;
      state_->hooks.emplace(id, std::move(wake));
      return CancelHook(state_, id);
    }
  }
  wake();
  return CancelHook();
}

void RunControl::Deliver(const std::function<void()>& effect) const {
  std::lock_guard lock(state_->deliver);
  if (!state_->cancelled && effect) effect();
}

std::shared_ptr<SearchRun> SearchRun::Start(TaskPool& pool, std::vector<SiteTask> tasks,
                                            OutcomeHandler on_outcome, DoneHandler on_done) {
  auto state = std::make_shared<detail::RunState>();
  state->on_outcome = std::move(on_outcome);
  state->on_done = std::move(on_done);
  state->running = tasks.size() + 1;  // held by Start until every task is posted
  std::shared_ptr<SearchRun> run(new SearchRun(state));
  for (SiteTask& task : tasks) {
    // A task the pool drops unrun still lets go of the run, when it is destroyed.
    auto guard = std::shared_ptr<void>(nullptr, [state](void*) { state->TaskEnded(); });
    const bool posted = pool.Post([state, guard, run = std::move(task.run)] {
      if (state->cancelled || !run) return;
      const RunControl control(state);
      SearchOutcome outcome = run(control);
      state->Deliver(std::move(outcome));
    });
    if (!posted) continue;  // `guard` goes with the refused task
  }
  state->TaskEnded();
  return run;
}

SearchRun::~SearchRun() = default;

void SearchRun::Cancel() {
  {
    std::lock_guard lock(state_->deliver);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Told before any task is woken, so that none can end the run first.
    state_->TellDone(true);
  }
  std::map<int, std::function<void()>> hooks;
  {
    std::lock_guard lock(state_->mutex);
    hooks.swap(state_->hooks);
  }
  for (auto& [id, wake] : hooks) wake();
}

bool SearchRun::cancelled() const { return state_->cancelled; }

bool SearchRun::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->all_ended;
}

bool SearchRun::WaitUntilFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [this] { return state_->all_ended; });
}

}  // namespace vellox::search
