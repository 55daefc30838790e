/*
 * The constructor optionally builds a TLS context from certificate files that shell-run openssl
 * makes once per process. It then binds a loopback port and starts AcceptLoop. AcceptLoop gives
 * each accepted socket a Connection and a worker thread running Serve, which parses requests one
 * after another from the connection's buffer. Serve records each request under mutex_, picks a
 * handler through FindRoute and writes the reply. The destructor stops accepting and shuts open
 * sockets so blocked workers wake. It waits until active_ reaches zero, then joins every worker.
 */
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vellox::testing {
namespace {

// A head that passes 1 MiB without its blank line ends the connection instead of buffering without
// bound.
constexpr size_t kMaxHead = 1 << 20;

// The lengths must match first. Then each byte pair is compared after tolower, so "content-length"
// equals "Content-Length".
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A line without a colon is its whole self as the name, since find gives npos and substr then
// takes everything.
std::string_view NameOf(std::string_view line) { return line.substr(0, line.find(':')); }

int ListenOnLoopback(int* port, const std::string& host = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("test server: not a loopback address: " + host);
  }
  address.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    throw std::runtime_error("test server: cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Only the statuses listed get their standard phrase; any other status goes out with the word
// Status.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// The value starts name.size() + 1 characters in, just past "Name:". min keeps substr in range
// when the line holds only the name. Blanks are trimmed at both ends: "Host:  a b " gives "a b",
// and an all-blank value gives an empty string.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const std::string& line : header_lines) {
    if (EqualsIgnoreCase(NameOf(line), name)) {
      std::string_view value =
          std::string_view(line).substr(std::min(line.size(), name.size() + 1));
      size_t begin = value.find_first_not_of(" \t");
      size_t end = value.find_last_not_of(" \t");
      return begin == std::string_view::npos ? std::string()
                                             : std::string(value.substr(begin, end - begin + 1));
    }
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(header_lines.begin(), header_lines.end(),
                     [&](const std::string& line) { return EqualsIgnoreCase(NameOf(line), name); });
}

// Names come back with the case they arrived in, since NameOf neither trims nor folds them.
std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const std::string& line : header_lines) names.emplace_back(NameOf(line));
  return names;
}

// A test reads the body to see exactly which lines a client sent; the status stays at its default
// of 200.
Reply EchoReply(const RecordedRequest& request) {
  Reply reply;
  reply.header_lines = {"Content-Type: text/plain"};
  reply.body = request.request_line + "\r\n";
  for (const std::string& line : request.header_lines) reply.body += line + "\r\n";
  return reply;
}

// The location is moved into the handler once, so every call returns the same Location header and
// the given status.
Handler Redirect(std::string location, int status) {
  return [location = std::move(location), status](const RecordedRequest&) {
    Reply reply;
    reply.status = status;
    reply.header_lines = {"Location: " + location};
    return reply;
  };
}

// Everything is captured by value, so the handler can run any number of times, on any connection's
// thread.
Handler Respond(int status, std::vector<std::string> header_lines, std::string body) {
  return [=](const RecordedRequest&) {
    return Reply{status, header_lines, body, Reply::Mode::kNormal};
  };
}

// The worker thread holds this through a shared_ptr, and open_ holds another so the destructor can
// reach the socket. buffer keeps bytes read but not yet consumed, which may be the start of the
// next pipelined request. mutex and stopped let a kStall reply sleep until the destructor wakes
// it.
struct TestServer::Connection {
  int fd = -1;
  SSL* tls = nullptr;
  int number = 0;
  std::string buffer;
  std::mutex mutex;
  std::condition_variable stopped;

  // The SSL object is freed before the descriptor it uses is closed.
  ~Connection() {
    if (tls) SSL_free(tls);
    if (fd >= 0) ::close(fd);
  }
  // Bytes read, 0 at the end.
  long Read(char* data, size_t size) {
    // SSL_read also returns 0 or less on close or error; callers treat any value of 0 or less as
    // the end.
    if (tls) return SSL_read(tls, data, static_cast<int>(size));
    return ::recv(fd, data, size, 0);
  }
  // send and SSL_write may take only part of the data, hence the loop. MSG_NOSIGNAL keeps a plain
  // socket whose peer has gone from raising SIGPIPE.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      long sent = tls ? SSL_write(tls, data.data(), static_cast<int>(data.size()))
                      : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  // Fills `buffer` until it holds `size` bytes or the peer is gone.
  bool Fill(size_t size) {
    char chunk[16384];
    // A single read may bring more than requested; the surplus stays in buffer for the next
    // request.
    while (buffer.size() < size) {
      long got = Read(chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }
};

namespace {

// Runs `script` with the shell in a new temporary directory and returns the
// directory; every directory made so goes when the process exits.
std::string MakeTlsFiles(const std::string& script) {
  // Never destroyed: the exit handler that removes them runs after static
  // destructors would have freed the list.
  static std::mutex* const mutex = new std::mutex;
  // The atexit handler is registered once, when the list is first created. It reaches the list
  // through pointers that are never freed, so they stay valid at exit.
  static std::vector<std::string>* const made = [] {
    std::atexit([] {
      std::error_code ignored;
      std::lock_guard lock(*mutex);
      for (const std::string& dir : *made) std::filesystem::remove_all(dir, ignored);
    });
    return new std::vector<std::string>;
  }();
  char pattern[] = "/tmp/vellox-test-tls-XXXXXX";
  // Each call makes a fresh directory. It is listed before the script runs, so it is removed at
  // exit even when openssl fails.
  if (!::mkdtemp(pattern)) throw std::runtime_error("test server: mkdtemp failed");
  const std::string dir = pattern;
  {
    std::lock_guard lock(*mutex);
    made->push_back(dir);
  }
  // The script runs inside the new directory with all output discarded; any nonzero status throws.
  const std::string command = "cd " + dir + " && { " + script + "; } >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("test server: openssl failed");
  }
  return dir;
}

// The start shared by both recipes: a new P-256 key, written unencrypted because of -nodes.
constexpr const char* kNewKey =
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

std::string TestServer::CertificateFile() {
  static const std::string dir = MakeTlsFiles(
      std::string(kNewKey) +
      " -x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout key.pem -out cert.pem");
  return dir + "/cert.pem";
}

std::string TestServer::TestCaFile() {
  // A CA that signs the server's certificate, and only the CA's own
  // certificate handed out: trusting it is what makes the server's good.
  static const std::string dir = MakeTlsFiles(
      std::string(kNewKey) +
      " -x509 -days 2 -subj '/CN=Vellox Test CA' -keyout ca-key.pem -out ca.pem"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && " +
      kNewKey + " -subj /CN=127.0.0.1 -keyout key.pem -out server.csr && " +
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
      "extendedKeyUsage=serverAuth\\n' > server.ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2"
      " -extfile server.ext -out cert.pem && rm ca-key.pem server.csr");
  return dir + "/ca.pem";
}

TestServer::TestServer(Transport transport, std::string host)
    : transport_(transport), host_(std::move(host)) {
  // Both HTTPS transports load the same cert.pem and key.pem names, taken from the directory of
  // whichever recipe the transport uses. TLS setup comes before listening, so a throw leaves no
  // socket bound and no thread running.
  if (transport_ != Transport::kHttp) {
    // OpenSSL writes to the socket itself; a client that hangs up mid-handshake
    // must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir =
        std::filesystem::path(transport_ == Transport::kHttps ? CertificateFile() : TestCaFile())
            .parent_path();
    const std::string cert = dir + "/cert.pem";
    const std::string key = dir + "/key.pem";
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_file(context, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: cannot load the test certificate");
    }
    tls_context_ = context;
  }
  listen_fd_ = ListenOnLoopback(&port_, host_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
  // stopping_ is set first so every loop sees it. Shutting the listening socket makes the blocked
  // accept4 return, so the acceptor can be joined.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting each open socket makes blocked reads fail. Taking the connection's mutex briefly
    // before notifying means a stalled worker is either already waiting or will see stopping_ when
    // it checks its predicate, so the wake-up cannot be lost.
    for (auto& connection : open_) {
      ::shutdown(connection->fd, SHUT_RDWR);
      { std::lock_guard stalled(connection->mutex); }
      connection->stopped.notify_all();
    }
  }
  std::unique_lock lock(mutex_);
  // Once active_ is zero, every worker has finished its last locked step. The threads are moved
  // out so they are joined without holding mutex_.
  idle_.wait(lock, [this] { return active_ == 0; });
  std::vector<std::thread> workers = std::move(workers_);
  lock.unlock();
  for (std::thread& worker : workers) worker.join();
  ::close(listen_fd_);
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

// A later call for the same path replaces the earlier handler. Lookup is exact, so "/a" and "/a/"
// are separate routes.
void TestServer::Route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

std::string TestServer::url(std::string_view path) const {
  return std::string(transport_ == Transport::kHttp ? "http" : "https") + "://" + host_ + ":" +
         std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest TestServer::last_request() const {
  std::lock_guard lock(mutex_);
  // With nothing received yet, the result is an empty RecordedRequest whose connection is 0.
  return requests_.empty() ? RecordedRequest() : requests_.back();
}

Handler TestServer::FindRoute(const std::string& target) const {
  // The query is cut before lookup, so "/search?q=1" uses the route "/search". The handler is
  // copied out under the lock and called after it is released. The order is the exact path, then
  // "*", then a fresh 404 handler.
  std::string path = target.substr(0, target.find('?'));
  std::lock_guard lock(mutex_);
  if (auto it = routes_.find(path); it != routes_.end()) return it->second;
  if (auto it = routes_.find("*"); it != routes_.end()) return it->second;
  return Respond(404, {}, "not found");
}

void TestServer::AcceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A failed accept4 is retried unless the destructor has begun stopping.
      if (stopping_) return;
      continue;
    }
    // A reply larger than one TLS record leaves in two writes; without this
    // the second waits for the client's delayed ACK (about 40 ms).
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    // The counter is atomic and pre-incremented, so the first accepted connection is number 1.
    connection->number = ++connections_;
    std::lock_guard lock(mutex_);
    // A socket accepted after stopping began is dropped here; its Connection closes the descriptor
    // when the last shared_ptr goes.
    if (stopping_) return;
    // Reaping on each new connection keeps workers_ from gaining one finished thread per
    // connection over a long test.
    ReapFinishedWorkers();
    open_.push_back(connection);
    ++active_;
    // The worker leaves open_, lists its id in finished_ and decrements active_ in one locked
    // step. After that, both the next accept and the destructor can join it.
    workers_.emplace_back([this, connection] {
      Serve(connection);
      std::lock_guard done(mutex_);
      std::erase(open_, connection);
      finished_.push_back(std::this_thread::get_id());
      --active_;
      idle_.notify_all();
    });
  }
}

// Joins the connection threads that have said they are done; they hold no
// lock after that, so the joins end at once. Called with mutex_ held.
void TestServer::ReapFinishedWorkers() {
  for (const std::thread::id id : finished_) {
    const auto worker = std::find_if(workers_.begin(), workers_.end(),
                                     [id](const std::thread& t) { return t.get_id() == id; });
    if (worker == workers_.end()) continue;
    // A thread listed in finished_ has nothing left but to return, so this join does not wait on
    // further work.
    worker->join();
    workers_.erase(worker);
  }
  finished_.clear();
}

void TestServer::Serve(std::shared_ptr<Connection> c) {
  if (tls_context_) {
    c->tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(c->tls, c->fd);
    // A failed handshake ends the connection with no request recorded.
    if (SSL_accept(c->tls) != 1) return;
  }
  // Each pass serves one request from buffer and leaves any bytes after it for the next pass, so a
  // kept-alive connection can carry many requests.
  for (;;) {
    size_t head_end;
    while ((head_end = c->buffer.find("\r\n\r\n")) == std::string::npos) {
      if (c->buffer.size() > kMaxHead || !c->Fill(c->buffer.size() + 1)) return;
    }
    RecordedRequest request;
    request.connection = c->number;
    // head keeps the last header line's CR LF, so the loop below finds an end for every line. "GET
    // / HTTP/1.1\r\nHost: a\r\n\r\n" gives the request line "GET / HTTP/1.1" and one header,
    // "Host: a".
    std::string_view head = std::string_view(c->buffer).substr(0, head_end + 2);
    size_t line_end = head.find("\r\n");
    request.request_line = head.substr(0, line_end);
    for (size_t start = line_end + 2; start < head.size();) {
      size_t end = head.find("\r\n", start);
      request.header_lines.emplace_back(head.substr(start, end - start));
      start = end + 2;
    }
    size_t space = request.request_line.find(' ');
    request.method = request.request_line.substr(0, space);
    size_t second = request.request_line.find(' ', space + 1);
    request.target = request.request_line.substr(space + 1, second - space - 1);
    // A missing or non-numeric Content-Length gives 0, so no body is read then.
    size_t body_size = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    // The + 4 removes the blank line's CR LF CR LF along with the head.
    c->buffer.erase(0, head_end + 4);
    if (!c->Fill(body_size)) return;
    request.body = c->buffer.substr(0, body_size);
    c->buffer.erase(0, body_size);
    const bool close_after = EqualsIgnoreCase(request.Header("Connection"), "close");
    {
      // The request is recorded before its handler runs, so even a stalled request shows in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }

    Reply reply = FindRoute(request.target)(request);
    if (reply.mode == Reply::Mode::kStall) {
      // The connection stays open and silent until the destructor sets stopping_ and notifies
      // stopped.
      std::unique_lock lock(c->mutex);
      c->stopped.wait(lock, [this] { return stopping_.load(); });
      return;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    // Content-Length is added from the body size only when the handler gave none, so a test can
    // announce a length that differs from the body.
    bool has_length = false;
    for (const std::string& line : reply.header_lines) {
      out += line + "\r\n";
      has_length = has_length || EqualsIgnoreCase(NameOf(line), "Content-Length");
    }
    if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "\r\n";
    // A HEAD reply keeps its headers, including the full body's Content-Length, but sends no body.
    if (request.method != "HEAD") {
      // With kDropMidBody, a 10-byte body is announced as 10, only 5 bytes are sent, and the
      // socket is shut down below.
      out += reply.mode == Reply::Mode::kDropMidBody ? reply.body.substr(0, reply.body.size() / 2)
                                                     : reply.body;
    }
    if (!c->Write(out) || reply.mode == Reply::Mode::kDropMidBody || close_after) {
      if (c->tls) SSL_shutdown(c->tls);
      ::shutdown(c->fd, SHUT_RDWR);
      return;
    }
  }
}

// The server listens but never calls accept, so the kernel queues connections in the backlog while
// no byte is ever sent back.
SilentServer::SilentServer() { listen_fd_ = ListenOnLoopback(&port_); }
SilentServer::~SilentServer() { ::close(listen_fd_); }
std::string SilentServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace vellox::testing
