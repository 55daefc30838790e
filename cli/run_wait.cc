#include "cli/run_wait.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vellox::cli {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

RunWait::RunWait() {
  const sigset_t signals = StopSignals();
  blocked_ = pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
  event_fd_ = ::eventfd(0, EFD_CLOEXEC);
  signal_fd_ = blocked_ ? ::signalfd(-1, &signals, SFD_CLOEXEC) : -1;
}

RunWait::~RunWait() {
  if (event_fd_ >= 0) ::close(event_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (blocked_) {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

search::SearchRun::DoneHandler RunWait::OnDone() {
  return [fd = event_fd_](bool) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  };
}

int RunWait::Wait(search::SearchRun& run) {
  if (event_fd_ < 0) {
    // No way to be woken: the run ends by itself.
    while (!run.WaitUntilFinished(std::chrono::hours(1))) {
    }
    return 0;
  }
  pollfd waits[2] = {{event_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
  const nfds_t count = signal_fd_ >= 0 ? 2 : 1;
  while (true) {
    if (::poll(waits, count, -1) < 0) {
      if (errno == EINTR) continue;
      while (!run.WaitUntilFinished(std::chrono::hours(1))) {
      }
      return 0;
    }
    // A signal first: one that came as the run ended still means the user
    // wanted it stopped, and is not left pending for the default action.
    if (count > 1 && waits[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        run.Cancel();
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (waits[0].revents != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] const ssize_t n = ::read(event_fd_, &value, sizeof value);
      return 0;
    }
  }
}

}  // namespace vellox::cli
