#pragma once
// A flag that a caller raises to stop work it no longer wants, and that the
// request engine watches: Cancel() from any thread wakes every transfer that
// waits on the signal, so a superseded search closes its connections at once
// instead of at its time-outs. Thread-safe; the requests of one run share one
// signal through a std::shared_ptr.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vellox::platform {

class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Raises the flag and wakes every waiter; later calls do nothing.
  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Calls `wake` once when the flag is raised (at once, on this thread, if it
  // already is), for as long as the returned Subscription lives. It runs
  // under the signal's lock: keep it short, and never cancel from it. The
  // signal must outlive its subscriptions.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    friend class CancelSignal;
    Subscription(CancelSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    CancelSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Subscription OnCancel(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

}  // namespace vellox::platform
