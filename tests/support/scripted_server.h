#pragma once
// A loopback server that answers each connection with raw bytes chosen by the
// request target, then ends it in a chosen way (close, stall, reset, endless
// bytes). The fault suite needs byte-level control that an HTTP server does
// not give (bad chunking, lying lengths, resets mid-body), so this is the one
// raw-socket server beside TestServer. Thread-safe; stops when destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace vellox::testing {

// What a connection gets: `bytes`, then how it ends.
struct Script {
  enum End {
    kClose,    // an orderly close
    kStall,    // keeps the connection open, silent, until the server stops
    kReset,    // closes with a reset (RST) instead of a close
    kEndless,  // then keeps sending `repeat` until the peer gives up
    kTrickle,  // then sends `repeat` every 750 ms until the peer gives up
  };
  Script(std::string bytes, End end = kClose, std::string repeat = {})
      : bytes(std::move(bytes)), end(end), repeat(std::move(repeat)) {}
  std::string bytes;
  End end;
  std::string repeat;
};

// A loopback server that answers each connection by a script chosen from the
// request target.
class ScriptedServer {
 public:
  using Responder = std::function<Script(const std::string& target)>;

  explicit ScriptedServer(Responder responder) : responder_(std::move(responder)) {
    const LoopbackSocket bound = BindLoopback(16);
    listen_fd_ = bound.fd;
    port_ = bound.port;
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    for (int fd : clients_) close(fd);
    close(listen_fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The head of every request received (request line and header lines), in
  // the order they came.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits up to `timeout` until `count` requests have arrived.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }
  // Waits up to `timeout` until `count` connections have been accepted.
  bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return clients_.size() >= count; });
  }
  // How many connections the peer has closed while the server waited for its
  // request or stalled.
  int peer_closes() const {
    std::lock_guard lock(mutex_);
    return peer_closes_;
  }
  // Waits up to `timeout` until the peer has closed `count` such connections.
  bool WaitForPeerCloses(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return peer_closes_ >= count; });
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
      changed_.notify_all();
    }
  }
  void Serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return PeerClosed();
      request.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.substr(0, request.find("\r\n\r\n")));
    }
    changed_.notify_all();
    const size_t space = request.find(' ');
    const std::string target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    const Script script = responder_(target);
    if (!Send(fd, script.bytes)) return;
    while (script.end == Script::kEndless && !stopping_) {
      if (!Send(fd, script.repeat)) return;
    }
    while (script.end == Script::kTrickle && !stopping_) {
      if (!Send(fd, script.repeat)) return;
      for (int slept = 0; slept < 750 && !stopping_; slept += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (script.end == Script::kStall) {
      while (!stopping_ && read(fd, buffer, sizeof buffer) > 0) {
      }
      PeerClosed();
    } else if (script.end == Script::kReset) {
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::shutdown(fd, SHUT_RDWR);
    } else {
      ::shutdown(fd, SHUT_WR);
    }
  }
  void PeerClosed() {
    if (stopping_) return;
    std::lock_guard lock(mutex_);
    ++peer_closes_;
    changed_.notify_all();
  }
  static bool Send(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  Responder responder_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int peer_closes_ = 0;
  std::vector<int> clients_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace vellox::testing
