/*
 * Implements the cancel flag: Cancel raises it and calls every registered waker under the mutex,
 * OnCancel files a waker under a fresh id, and a Subscription's destructor erases that id under
 * the same mutex, so a waker never runs after its subscription is gone.
 */
#include "platform/cancel_signal.h"

#include <utility>

namespace vellox::platform {

void CancelSignal::Cancel() {
  std::lock_guard lock(mutex_);
  // The exchange lets only the first Cancel run the wakers.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& [id, wake] : wakers_) wake();
}

CancelSignal::Subscription CancelSignal::OnCancel(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled()) {
    wake();
    return Subscription();
  }
  const std::uint64_t id = next_id_++;
  wakers_.emplace(id, std::move(wake));
  return Subscription(this, id);
}

CancelSignal::Subscription::Subscription(Subscription&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}

CancelSignal::Subscription& CancelSignal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The old registration moves into a temporary whose destructor unregisters it.
    Subscription old(std::move(*this));
    signal_ = std::exchange(other.signal_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

CancelSignal::Subscription::~Subscription() {
  if (!signal_) return;
  std::lock_guard lock(signal_->mutex_);
  signal_->wakers_.erase(id_);
}

}  // namespace vellox::platform
