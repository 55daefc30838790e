#pragma once
// A loopback server that takes each request and never answers, and closes
// its end of a connection as soon as the client has closed its own: it counts
// requests and closes, and holds no descriptor for a connection the client
// let go, so a test or a benchmark can count the process's descriptors while
// it runs. One thread, polling; thread-safe; stops when destroyed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace vellox::testing {

class HoldingServer {
 public:
  HoldingServer() {
    const LoopbackSocket bound = BindLoopback(64);
    listen_fd_ = bound.fd;
    port_ = bound.port;
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { Loop(); });
  }
  ~HoldingServer() {
    [[maybe_unused]] const ssize_t woken = ::write(wake_[1], "x", 1);
    thread_.join();
    for (const auto& [fd, request] : clients_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listen_fd_);
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits up to `timeout` until `count` whole request heads have come.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_ >= count; });
  }
  // Waits up to `timeout` until the client has closed `count` connections.
  bool WaitForCloses(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closes_ >= count; });
  }

 private:
  void Loop() {
    while (true) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (const auto& [fd, request] : clients_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients_[fd];
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        std::lock_guard lock(mutex_);
        if (n <= 0) {
          ::close(fds[i].fd);
          clients_.erase(fds[i].fd);
          ++closes_;
        } else {
          std::string& request = clients_[fds[i].fd];
          const bool whole = request.find("\r\n\r\n") != std::string::npos;
          request.append(buffer, static_cast<std::size_t>(n));
          if (!whole && request.find("\r\n\r\n") != std::string::npos) ++requests_;
        }
        changed_.notify_all();
      }
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::map<int, std::string> clients_;  // the poll thread's own, until it ends
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t requests_ = 0;  // guarded by mutex_
  std::size_t closes_ = 0;    // guarded by mutex_
  std::thread thread_;
};

}  // namespace vellox::testing
