#include "app/window_link.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vellox::app {

namespace {

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

class WindowLink::Receiver : public QObject {
 public:
  Receiver(WindowLink* link, QObject* owner) : QObject(owner), link_(link) {}

  // Called by a worker under the link's mutex, after it allocated the event
  // it is about to post.
  void Posting() { posts_.fetch_add(1, std::memory_order_release); }

  bool event(QEvent* event) override {
    // A drain event was allocated on a worker and handed over inside Qt's
    // event queue, whose locking race checkers cannot see; this acquire
    // makes that hand-off visible before the event is read.
    posts_.load(std::memory_order_acquire);
    if (event->type() != kDrainEvent) return QObject::event(event);
    link_->Drain();
    return true;
  }

 private:
  // Drain events reach the receiver only while the window and so its link
  // live: the window detaches the link first, and destroying the receiver
  // (a child of the window) discards the events still queued for it.
  WindowLink* const link_;
  std::atomic<std::uint64_t> posts_{0};
};

WindowLink::WindowLink(QObject* owner) : receiver_(new Receiver(this, owner)) {}

void WindowLink::Detach() {
  detached_on_gui_ = true;
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
  dropped.swap(calls_);
}

void WindowLink::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (receiver_ == nullptr) return;
  calls_.push_back(std::move(call));
  if (drain_posted_) return;
  drain_posted_ = true;
  auto* drain = new QEvent(kDrainEvent);
  receiver_->Posting();
  QCoreApplication::postEvent(receiver_, drain);
}

void WindowLink::Drain() {
  const std::shared_ptr<WindowLink> keep = shared_from_this();
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    calls.swap(calls_);
    drain_posted_ = false;
  }
  for (std::function<void()>& call : calls) {
    if (detached_on_gui_) return;  // a call's consequences closed the window
    call();
  }
}

}  // namespace vellox::app
