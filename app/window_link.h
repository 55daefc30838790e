#pragma once
// How a worker hands its outcome to the window. A WindowLink is shared by the
// window and every worker it starts, and outlives the window: a worker that
// is still fetching when the window closes only finds it gone. Post() is safe
// from any thread; what it posts runs on the GUI thread, in order, and only
// while the window lives. Calls travel in the link's own queue under its
// mutex; the GUI thread only gets a bare "drain" event, so every hand-over
// between threads is one the mutex orders (and a sanitizer can see).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace vellox::app {

inline constexpr int kTabCount = 2;

// Hands a call to the window's thread (WindowLink::Post, bound to a link).
using PostToWindow = std::function<void(std::function<void()>)>;

class WindowLink : public std::enable_shared_from_this<WindowLink> {
 public:
  // Built on the GUI thread. The object that receives the drain events becomes
  // a child of `owner`, the window.
  explicit WindowLink(QObject* owner);

  // GUI thread: a command starts a new run of `tab`, superseding the older one.
  std::uint64_t NewRun(int tab) { return ++runs_[tab]; }
  // Any thread.
  std::uint64_t CurrentRun(int tab) const { return runs_[tab].load(); }

  // GUI thread, before the window's widgets go: every later Post finds the
  // window gone, and what is queued is dropped.
  void Detach();

  // Runs `call` on the GUI thread, after everything posted before it; never
  // when the window is gone by then.
  void Post(std::function<void()> call);

 private:
  class Receiver;

  // GUI thread: runs the queued calls in order.
  void Drain();

  std::array<std::atomic<std::uint64_t>, kTabCount> runs_{};
  bool detached_on_gui_ = false;  // GUI thread only

  std::mutex mutex_;
  // Guarded by mutex_.
  Receiver* receiver_;  // null once the window is gone
  std::deque<std::function<void()>> calls_;
  bool drain_posted_ = false;
};

}  // namespace vellox::app
