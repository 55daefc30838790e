/*
 * Tests TaskPool: posted tasks run on a fixed number of threads, and destroying the pool lets
 * every queued task finish, including one posted from inside a task. Shutdown, by contrast, waits
 * only for the running task, drops the queued ones, and makes later Post calls return false. Gate
 * blocks tasks inside the pool so the tests control how many are running when they check.
 */
#include "search/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vellox::search {
namespace {

// Holds tasks until opened.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    // One condition variable serves both directions: arrivals wake Holding, and Open wakes the
    // waiting tasks.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` tasks are held (bounded, so a fault fails instead of hanging).
  bool Holding(int count) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so this is false after 10 seconds
    // without enough arrivals.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(TaskPoolTest, RunsEveryTaskOnAtMostItsThreads) {
  std::atomic<int> ran{0};
  Gate gate;
  {
    TaskPool pool(4);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(pool.Post([&] {
        gate.Wait();
        ++ran;
      }));
    }
    // Four tasks held at once while 96 stay queued, together with thread_count, shows the pool
    // runs exactly its four threads.
    ASSERT_TRUE(gate.Holding(4));
    EXPECT_EQ(pool.thread_count(), 4u);
    gate.Open();
    // A task may post another; the pool drains both before shutting down here.
    std::atomic<bool> nested{false};
    std::mutex done_mutex;
    std::condition_variable done;
    bool finished = false;
    // The outer task posts from a pool thread; waiting on `finished` proves the inner task ran
    // before the pool is destroyed.
    pool.Post([&] {
      pool.Post([&] {
        nested = true;
        std::lock_guard lock(done_mutex);
        finished = true;
        done.notify_all();
      });
    });
    std::unique_lock lock(done_mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
    EXPECT_TRUE(nested);
  }
  // Checked after the pool's scope ends: destruction let all 100 gated tasks finish.
  EXPECT_EQ(ran.load(), 100);
}

TEST(TaskPoolTest, ShutdownDropsQueuedTasksAndJoinsRunningOnes) {
  std::atomic<int> ran{0};
  Gate gate;
  TaskPool pool(1);
  pool.Post([&] {
    gate.Wait();
    ++ran;
  });
  // Each queued task holds a copy of `counted`, so a use count of 1 afterwards shows the dropped
  // tasks were destroyed, not just skipped.
  auto counted = std::make_shared<int>(0);
  for (int i = 0; i < 10; ++i) pool.Post([&ran, counted] { ++ran; });
  ASSERT_TRUE(gate.Holding(1));
  std::thread opener([&] {
    // The delay gives Shutdown time to start waiting while the first task is still held at the
    // gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  pool.Shutdown();  // waits for the running task, drops the ten queued ones
  opener.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(counted.use_count(), 1) << "the dropped tasks' captures are released";
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(pool.Post([] {}));
}

}  // namespace
}  // namespace vellox::search
