#pragma once
// A bounded set of worker threads that runs queued tasks first in, first
// out. The pool owns its threads: it starts them as work arrives, never more
// than its limit, and its destructor drops what is still queued and joins
// every thread, so no task outlives the pool. Post() is safe from any thread,
// a task included.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellox::search {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; false (and `task` dropped) once the pool is shutting down.
  bool Post(std::function<void()> task);

  // Drops the queued tasks, waits for the running ones and joins the threads.
  // Later Posts are refused. Called by the destructor; never from a task.
  void Shutdown();

  // Threads started so far: never more than max_threads.
  std::size_t thread_count() const;
  std::size_t max_threads() const { return max_threads_; }

 private:
  void Work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::vector<std::thread> threads_;         // guarded by mutex_
  std::size_t idle_ = 0;                     // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
};

}  // namespace vellox::search
