#pragma once
// A TCP socket on a free loopback port, for the test servers and for
// addresses that must refuse connections. Header-only, any thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellox::testing {

struct LoopbackSocket {
  int fd = -1;
  int port = 0;
};

// Bound to 127.0.0.1 on a port the kernel picks, and listening with
// `backlog` unless it is negative: then only bound, so that a connect to the
// port is refused for as long as the socket stays open.
inline LoopbackSocket BindLoopback(int backlog) {
  LoopbackSocket bound;
  bound.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(bound.fd, reinterpret_cast<sockaddr*>(&address), length);
  if (backlog >= 0) ::listen(bound.fd, backlog);
  ::getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound.port = ntohs(address.sin_port);
  return bound;
}

}  // namespace vellox::testing
