#include "cli/torznab_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/openssl_hmac.h"
#include "search/infohash.h"
#include "search/task_pool.h"
#include "search/torznab_feed.h"

namespace vellox::cli {
namespace {

using Clock = std::chrono::steady_clock;
using search::ErrorXml;

constexpr char kVersion[] = "1.1";
constexpr char kXmlType[] = "application/xml; charset=utf-8";
constexpr char kRssType[] = "application/rss+xml; charset=utf-8";
// A keyword longer than this is no search term; the sites would refuse it anyway.
constexpr std::size_t kMaxKeywordBytes = 256;
// At the connection limit, an idle connection gives way to a new client once
// it has been idle this long; a burst of clients that send their requests at
// once waits its turn in the listen queue instead of pushing each other out.
constexpr std::chrono::milliseconds kIdleYieldsAfter{1000};
// How often a request waiting for a site looks whether its client is still there.
constexpr std::chrono::milliseconds kClientCheckInterval{100};

// The socket of the request the calling pool thread answers, so that a
// handler waiting for a site can tell when its client has gone.
thread_local int tls_client_fd = -1;

// Whether the client on `fd` has closed or reset its connection.
bool ClientGone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// cpp-httplib parses and answers one request at a time from any Stream; the
// front below hands it requests that arrived whole.
class Router : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

// A request read by the front, answered on the connection's socket. Reads
// come from the bytes the front received (the request is whole, so nothing
// more is read); writes wait for the socket at most the write time-out each.
class BufferedStream : public httplib::Stream {
 public:
  BufferedStream(int fd, std::string buffer, std::string remote_ip, int remote_port,
                 std::chrono::milliseconds write_timeout)
      : fd_(fd),
        buffer_(std::move(buffer)),
        remote_ip_(std::move(remote_ip)),
        remote_port_(remote_port),
        write_timeout_(write_timeout) {}

  bool is_readable() const override { return position_ < buffer_.size(); }
  bool is_writable() const override { return !write_failed_; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t count = std::min(size, buffer_.size() - position_);
    std::memcpy(ptr, buffer_.data() + position_, count);
    position_ += count;
    return static_cast<ssize_t>(count);
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // One deadline for the whole answer: a client that reads a byte now
        // and then cannot hold the thread longer than that.
        if (!deadline_) deadline_ = Clock::now() + write_timeout_;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
        pollfd p{fd_, POLLOUT, 0};
        if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0) continue;
      }
      write_failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(sent);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return fd_; }

  // What the client sent after this request (pipelined), for the next one.
  std::string Rest() const { return buffer_.substr(position_); }
  bool write_failed() const { return write_failed_; }

 private:
  int fd_;
  std::string buffer_;
  size_t position_ = 0;
  std::string remote_ip_;
  int remote_port_;
  std::chrono::milliseconds write_timeout_;
  std::optional<Clock::time_point> deadline_;
  bool write_failed_ = false;
};

// One request to a site, run by a SiteScheduler runner.
struct SiteJob {
  std::string site;
  std::chrono::milliseconds interval{0};
  std::function<void(const std::atomic<bool>& cancelled)> run;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex

  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  }
  // Whether the job finished within `time`.
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex);
    return finished.wait_for(lock, time, [&] { return done; });
  }
};

// Runs site requests on a fixed set of runners, first in first out among the
// sites that may be asked: a site is asked again only `interval` after its last
// request started, and a job waiting for its site holds no runner.
class SiteScheduler {
 public:
  explicit SiteScheduler(size_t runners) : max_runners_(runners) {}
  ~SiteScheduler() { Shutdown(); }

  void Submit(const std::shared_ptr<SiteJob>& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        queue_.push_back(job);
        if (runners_.size() < max_runners_ && idle_ == 0) {
          runners_.emplace_back([this] { Run(); });
        }
        wake_.notify_all();
        return;
      }
    }
    job->cancelled = true;
    job->Finish();
  }

  void Shutdown() {
    std::vector<std::thread> runners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (const auto& job : running_) job->cancelled = true;
      for (const auto& job : queue_) {
        job->cancelled = true;
        job->Finish();
      }
      queue_.clear();
      runners.swap(runners_);
      wake_.notify_all();
    }
    for (std::thread& runner : runners) runner.join();
  }

  size_t thread_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runners_.size();
  }

  // Sets `job` cancelled; a queued one is dropped without asking its site.
  void Cancel(const std::shared_ptr<SiteJob>& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    job->cancelled = true;
    const auto queued = std::find(queue_.begin(), queue_.end(), job);
    if (queued != queue_.end()) {
      queue_.erase(queued);
      job->Finish();
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> earliest;
      auto ready = queue_.end();
      for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->cancelled) {  // nobody waits for it: it takes no turn of its site
          (*it)->Finish();
          it = queue_.erase(it);
          continue;
        }
        const auto next = next_start_.find((*it)->site);
        if (next == next_start_.end() || next->second <= now) {
          ready = it;
          break;
        }
        if (!earliest || next->second < *earliest) earliest = next->second;
        ++it;
      }
      if (ready == queue_.end()) {
        ++idle_;
        if (earliest) {
          wake_.wait_until(lock, *earliest);
        } else {
          wake_.wait(lock);
        }
        --idle_;
        continue;
      }
      std::shared_ptr<SiteJob> job = *ready;
      queue_.erase(ready);
      next_start_[job->site] = now + job->interval;
      running_.push_back(job);
      lock.unlock();
      if (!job->cancelled) job->run(job->cancelled);
      lock.lock();
      running_.erase(std::find(running_.begin(), running_.end(), job));
      job->Finish();
    }
  }

  const size_t max_runners_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<SiteJob>> queue_;           // guarded by mutex_
  std::vector<std::shared_ptr<SiteJob>> running_;        // guarded by mutex_
  std::map<std::string, Clock::time_point> next_start_;  // guarded by mutex_; one per site
  std::vector<std::thread> runners_;                     // guarded by mutex_
  size_t idle_ = 0;                                      // guarded by mutex_
  bool stopping_ = false;                                // guarded by mutex_
};

std::optional<int> NonNegative(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::string TrimBlanks(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// A Host header fit to build addresses from: a name or address and a port,
// nothing that could end the address or start another.
bool IsPlainHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
}

bool IsWebAddress(const std::string& address) {
  const auto starts = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (address.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// Whether a site serving Movies, TV and Other answers a request for `id`: any
// category of those three families.
bool Served(int id) {
  const int family = id - id % 1000;
  return family == search::kCategoryMovies || family == search::kCategoryTv ||
         family == search::kCategoryOther;
}

constexpr char kCannedTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/xml; "
    "charset=utf-8\r\nConnection: close\r\nContent-Length: ";
// A short answer written without waiting, then the connection closed.
void SendCannedAndClose(int fd, const char* head, const std::string& body) {
  const std::string response = head + std::to_string(body.size()) + "\r\n\r\n" + body;
  [[maybe_unused]] const ssize_t n =
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

}  // namespace

class TorznabServer::Impl {
 public:
  Impl(TorznabBackend backend, TorznabServerOptions options)
      : backend_(std::move(backend)),
        options_(std::move(options)),
        pool_(options_.workers),
        scheduler_(options_.max_running_searches) {
    router_.set_keep_alive_max_count(options_.keep_alive_requests);
    router_.set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(options_.read_timeout).count()));
    router_.set_payload_max_length(0);  // GET only: a body is refused
    router_.Get(R"(/api/v2\.0/indexers/([^/]+)/results/torznab(?:/api)?/?)",
                [this](const httplib::Request& request, httplib::Response& response) {
                  Api(request, response);
                });
    router_.Get(R"(/dl/([^/]+)/?)",
                [this](const httplib::Request& request, httplib::Response& response) {
                  Download(request, response);
                });
    router_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                      httplib::Response& response) {
      if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      response.set_content(ErrorXml(search::kErrorNoFunction, "Function not available"), kXmlType);
      return httplib::Server::HandlerResponse::Handled;
    }));
  }

  ~Impl() { Stop(); }

  bool Start(std::string& error) {
    if (!Bind(error)) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
      ::close(listen_fd_);
      listen_fd_ = -1;
      return false;
    }
    front_ = std::thread([this] { Front(); });
    return true;
  }

  void Stop() {
    if (!front_.joinable()) return;
    stopping_ = true;
    Wake();
    front_.join();
    scheduler_.Shutdown();
    pool_.Shutdown();
    for (const auto& [fd, connection] : connections_) ::close(fd);
    connections_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
  }

  int port() const { return port_; }
  size_t connection_count() const { return open_.load(); }
  size_t thread_count() const {
    return (front_.joinable() ? 1 : 0) + pool_.thread_count() + scheduler_.thread_count();
  }

 private:
  struct Connection {
    std::string buffer;
    Clock::time_point idle_since;
    bool busy = false;
    size_t served = 0;
    std::string remote_ip;
    int remote_port = 0;
  };
  struct Answered {
    int fd;
    std::string rest;
    bool keep;
  };

  bool Bind(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = options_.host + ":" + std::to_string(options_.port);
    const int status =
        ::getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found);
    if (status != 0) {
      error = "cannot listen on " + where + ": " + ::gai_strerror(status);
      return false;
    }
    int last_errno = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        last_errno = errno;
        continue;
      }
      const int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
        listen_fd_ = fd;
        break;
      }
      last_errno = errno;
      ::close(fd);
    }
    ::freeaddrinfo(found);
    if (listen_fd_ < 0) {
      error = "cannot listen on " + where + ": " + std::strerror(last_errno);
      return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return true;
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  // The front: accepts, reads requests until they are whole, closes what is
  // slow, idle too long or too large, and hands whole requests to the pool.
  void Front() {
    std::vector<pollfd> polled;
    while (!stopping_) {
      TakeAnswered();
      polled.clear();
      polled.push_back({wake_fd_, POLLIN, 0});
      // At the connection limit new clients wait in the listen queue, until a
      // connection closes or an idle one has waited long enough to give way.
      const Clock::time_point now = Clock::now();
      const std::optional<Clock::time_point> yields = OldestIdleYields();
      const bool room =
          connections_.size() < options_.max_connections || (yields && *yields <= now);
      polled.push_back({room ? listen_fd_ : -1, POLLIN, 0});
      Clock::time_point deadline = Clock::time_point::max();
      if (!room && yields) deadline = *yields;
      for (const auto& [fd, connection] : connections_) {
        if (connection.busy) continue;
        polled.push_back({fd, POLLIN, 0});
        deadline = std::min(deadline, connection.idle_since + options_.read_timeout);
      }
      int timeout = -1;
      if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60000));
      }
      open_ = connections_.size();
      const int ready = ::poll(polled.data(), polled.size(), timeout);
      if (ready < 0 && errno != EINTR) break;
      if (polled[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
      }
      for (size_t i = 2; i < polled.size(); ++i) {
        if (polled[i].revents != 0) Receive(polled[i].fd);
      }
      if (polled[1].revents != 0) Accept();
      CloseOverdue();
    }
  }

  // When the connection that has waited longest without sending a whole
  // request may give way to a new client: kIdleYieldsAfter after it went idle.
  std::optional<Clock::time_point> OldestIdleYields() const {
    std::optional<Clock::time_point> oldest;
    for (const auto& [fd, connection] : connections_) {
      if (!connection.busy && (!oldest || connection.idle_since < *oldest)) {
        oldest = connection.idle_since;
      }
    }
    if (!oldest) return std::nullopt;
    return *oldest + std::min(kIdleYieldsAfter, options_.read_timeout);
  }

  void Accept() {
    while (true) {
      if (connections_.size() >= options_.max_connections) {
        const std::optional<Clock::time_point> yields = OldestIdleYields();
        if (!yields || *yields > Clock::now()) return;
        EvictOldestIdle();
      }
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;  // EAGAIN: all taken; EMFILE and the like: try on the next wake
      Connection& connection = connections_[fd];
      connection.idle_since = Clock::now();
      char ip[INET6_ADDRSTRLEN] = "";
      if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
        connection.remote_port = ntohs(in->sin_port);
      } else if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
        connection.remote_port = ntohs(in6->sin6_port);
      }
      connection.remote_ip = ip;
    }
  }

  // A new client takes the place of the connection that has waited longest
  // without sending a whole request, so idle clients cannot lock others out.
  void EvictOldestIdle() {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.busy) continue;
      if (oldest == connections_.end() || it->second.idle_since < oldest->second.idle_since) {
        oldest = it;
      }
    }
    if (oldest == connections_.end()) return;
    ::close(oldest->first);
    connections_.erase(oldest);
  }

  void Receive(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    char chunk[4096];
    const size_t room = options_.max_request_bytes - connection.buffer.size();
    const ssize_t n = ::recv(fd, chunk, std::min(room, sizeof chunk), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {  // closed by the client, or broken
      ::close(fd);
      connections_.erase(found);
      return;
    }
    connection.buffer.append(chunk, static_cast<size_t>(n));
    DispatchIfWhole(fd, connection);
  }

  // Hands the connection's request to the pool once its head has arrived;
  // refuses one that outgrows the request limit first.
  void DispatchIfWhole(int fd, Connection& connection) {
    // Blank lines between requests are allowed (RFC 9112 section 2.2).
    const size_t start = connection.buffer.find_first_not_of("\r\n");
    if (start == std::string::npos) {
      connection.buffer.clear();
      return;
    }
    if (start > 0) connection.buffer.erase(0, start);
    const bool whole = connection.buffer.find("\r\n\r\n") != std::string::npos ||
                       connection.buffer.find("\n\n") != std::string::npos;
    if (!whole) {
      if (connection.buffer.size() >= options_.max_request_bytes) {
        SendCannedAndClose(fd, kCannedTooLarge,
                           ErrorXml(search::kErrorBadParameter, "Request too large"));
        connections_.erase(fd);
      }
      return;
    }
    connection.busy = true;
    const bool last = ++connection.served >= options_.keep_alive_requests;
    auto stream =
        std::make_shared<BufferedStream>(fd, std::move(connection.buffer), connection.remote_ip,
                                         connection.remote_port, options_.write_timeout);
    connection.buffer.clear();
    const bool posted = pool_.Post([this, fd, stream, last] {
      bool closed_by_request = false;
      tls_client_fd = fd;
      const bool ok =
          router_.process_request(*stream, last || stopping_, closed_by_request, nullptr);
      tls_client_fd = -1;
      const bool keep = ok && !last && !closed_by_request && !stream->write_failed();
      {
        std::lock_guard<std::mutex> lock(answered_mutex_);
        answered_.push_back({fd, stream->Rest(), keep});
      }
      Wake();
    });
    if (!posted) {
      ::close(fd);
      connections_.erase(fd);
    }
  }

  void TakeAnswered() {
    std::vector<Answered> answered;
    {
      std::lock_guard<std::mutex> lock(answered_mutex_);
      answered.swap(answered_);
    }
    for (Answered& a : answered) {
      const auto found = connections_.find(a.fd);
      if (found == connections_.end()) continue;
      if (!a.keep) {
        ::close(a.fd);
        connections_.erase(found);
        continue;
      }
      Connection& connection = found->second;
      connection.busy = false;
      connection.idle_since = Clock::now();
      connection.buffer = std::move(a.rest);
      if (!connection.buffer.empty()) DispatchIfWhole(a.fd, connection);
    }
  }

  void CloseOverdue() {
    const Clock::time_point now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!it->second.busy && now - it->second.idle_since >= options_.read_timeout) {
        ::close(it->first);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // --- The API ---

  bool KeyAccepted(const httplib::Request& request, httplib::Response& response) {
    const std::string key = request.get_param_value("apikey");
    if (!key.empty() && platform::ConstantTimeEqual(key, options_.api_key)) return true;
    response.status = 401;
    response.set_content(ErrorXml(search::kErrorBadKey, "Invalid API Key"), kXmlType);
    return false;
  }

  void Fail(httplib::Response& response, int status, int code, const std::string& description) {
    response.status = status;
    response.set_content(ErrorXml(code, description), kXmlType);
  }

  std::vector<TorznabSite> EnabledSites() const {
    std::vector<TorznabSite> sites;
    for (TorznabSite& site : backend_.sites()) {
      if (site.enabled) sites.push_back(std::move(site));
    }
    return sites;
  }

  std::chrono::milliseconds IntervalOf(const TorznabSite& site) const {
    return options_.site_interval.value_or(site.min_interval);
  }

  std::string BaseUrl(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    if (IsPlainHost(host)) return "http://" + host;
    const bool v6 = options_.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" +
           std::to_string(port_);
  }

  std::string Signature(const std::string& site, const std::string& details_url) const {
    return platform::HexDigits(platform::HmacSha256(options_.link_key, site + "\n" + details_url));
  }

  // Counts a search or a download against max_searches while it lives.
  class SearchSlot {
   public:
    explicit SearchSlot(std::atomic<size_t>& count, size_t limit) : count_(count) {
      taken_ = ++count_ <= limit;
    }
    ~SearchSlot() { --count_; }
    bool taken() const { return taken_; }

   private:
    std::atomic<size_t>& count_;
    bool taken_;
  };

  // Waits for `jobs`; false, with those not yet started dropped, as soon as
  // the client has closed its connection: nobody would read their answers.
  bool WaitForClient(const std::vector<std::shared_ptr<SiteJob>>& jobs) {
    const int fd = tls_client_fd;
    for (const auto& job : jobs) {
      while (!job->WaitFor(kClientCheckInterval)) {
        if (!ClientGone(fd)) continue;
        for (const auto& each : jobs) scheduler_.Cancel(each);
        return false;
      }
    }
    return true;
  }

  void Api(const httplib::Request& request, httplib::Response& response) {
    if (!KeyAccepted(request, response)) return;
    const std::string id = request.matches[1];
    const std::vector<TorznabSite> sites = EnabledSites();
    std::vector<TorznabSite> chosen;
    for (const TorznabSite& site : sites) {
      if (id == "all" || site.id == id) chosen.push_back(site);
    }
    if (id != "all" && chosen.empty()) {
      return Fail(response, 404, search::kErrorBadParameter, "Indexer is not supported");
    }
    const std::string function = request.has_param("t") ? request.get_param_value("t") : "search";
    if (function == "caps") {
      response.set_content(
          search::CapsXml(id == "all" ? "Vellox" : chosen.front().caption, kVersion), kXmlType);
      return;
    }
    if (function == "indexers") {
      if (id != "all") {
        return Fail(response, 400, search::kErrorNoFunction, "Function not available");
      }
      std::vector<search::TorznabIndexer> indexers;
      for (const TorznabSite& site : sites) {
        indexers.push_back({site.id, site.caption, "Vellox resource site " + site.caption});
      }
      response.set_content(search::IndexersXml(indexers, kVersion), kXmlType);
      return;
    }
    if (function != "search" && function != "tvsearch" && function != "movie") {
      return Fail(response, 400, search::kErrorNoFunction, "Function not available");
    }
    Search(request, response, function, id, chosen);
  }

  void Search(const httplib::Request& request, httplib::Response& response,
              const std::string& function, const std::string& id,
              const std::vector<TorznabSite>& sites) {
    const std::optional<std::vector<int>> categories =
        search::ParseCategories(request.get_param_value("cat"));
    if (!categories)
      return Fail(response, 400, search::kErrorBadParameter, "Incorrect parameter: cat");
    std::optional<int> offset = 0;
    std::optional<int> limit = search::kDefaultLimit;
    if (request.has_param("offset")) offset = NonNegative(request.get_param_value("offset"));
    if (!offset)
      return Fail(response, 400, search::kErrorBadParameter, "Incorrect parameter: offset");
    if (request.has_param("limit")) limit = NonNegative(request.get_param_value("limit"));
    if (!limit)
      return Fail(response, 400, search::kErrorBadParameter, "Incorrect parameter: limit");
    limit = std::min(*limit, search::kMaxLimit);
    std::string keyword = TrimBlanks(request.get_param_value("q"));
    if (keyword.size() > kMaxKeywordBytes) {
      return Fail(response, 400, search::kErrorBadParameter, "Incorrect parameter: q");
    }
    if (function == "tvsearch") {
      // As Jackett does: the episode goes into the keyword, "S01E02" or "S01".
      std::optional<int> season, episode;
      if (request.has_param("season")) {
        season = NonNegative(request.get_param_value("season"));
        if (!season || *season > 9999) {
          return Fail(response, 400, search::kErrorBadParameter, "Incorrect parameter: season");
        }
      }
      if (request.has_param("ep") && !request.get_param_value("ep").empty()) {
        episode = NonNegative(request.get_param_value("ep"));
        if (!episode || *episode > 99999) {
          return Fail(response, 400, search::kErrorBadParameter, "Incorrect parameter: ep");
        }
      }
      if (season) {
        char text[32];
        std::snprintf(text, sizeof text, episode ? "S%02dE%02d" : "S%02d", *season,
                      episode.value_or(0));
        keyword += (keyword.empty() ? "" : " ") + std::string(text);
      }
    }
    // Rows carry the first requested category the sites serve; with none
    // asked, the one the function names. A request for none of the sites'
    // categories asks no site.
    std::optional<int> category;
    for (int requested : *categories) {
      if (Served(requested)) {
        category = requested;
        break;
      }
    }
    if (categories->empty()) {
      category = function == "movie"      ? search::kCategoryMovies
                 : function == "tvsearch" ? search::kCategoryTv
                                          : search::kCategoryOther;
    }
    const std::string base = BaseUrl(request);
    search::TorznabChannel channel{"Vellox", "Vellox: " + id, base + "/"};
    if (!category) {
      response.set_content(search::FeedXml(channel, {}), kRssType);
      return;
    }

    SearchSlot slot(searches_, options_.max_searches);
    if (!slot.taken()) {
      response.set_header("Retry-After", "5");
      return Fail(response, 503, search::kErrorUnknown, "Too many searches at once");
    }
    // What a runner hands back; shared, as the job may outlive this call when
    // the client goes away.
    struct Outcome {
      SiteResult result;
      std::chrono::system_clock::time_point fetched;
    };
    struct Asked {
      TorznabSite site;
      std::shared_ptr<SiteJob> job = std::make_shared<SiteJob>();
      std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    };
    std::vector<Asked> asked;
    std::vector<std::shared_ptr<SiteJob>> jobs;
    for (const TorznabSite& site : sites) {
      Asked& a = asked.emplace_back(Asked{site});
      a.job->site = site.id;
      a.job->interval = IntervalOf(site);
      a.job->run = [this, site = site.id, keyword,
                    outcome = a.outcome](const std::atomic<bool>& cancelled) {
        outcome->result = backend_.search(site, keyword, 0, cancelled);
        outcome->fetched = std::chrono::system_clock::now();
      };
      jobs.push_back(a.job);
    }
    for (const auto& job : jobs) scheduler_.Submit(job);
    if (!WaitForClient(jobs)) {
      return Fail(response, 503, search::kErrorUnknown, "The client went away");
    }
    std::vector<search::TorznabItem> items;
    std::string failures;
    bool any_answered = false;
    for (const Asked& a : asked) {
      const SiteResult& result = a.outcome->result;
      if (!result.answered) {
        failures += (failures.empty() ? "" : "; ") + a.site.id + ": " +
                    (result.failure.empty() ? "no response" : result.failure);
        continue;
      }
      any_answered = true;
      for (const TorznabRow& row : result.rows) {
        if (row.details_url.empty()) continue;  // nothing a download could resolve
        items.push_back(ItemOf(a.site, row, *category, base, a.outcome->fetched));
      }
    }
    if (!any_answered && !asked.empty()) {
      return Fail(response, 502, search::kErrorUnknown, failures);
    }
    const size_t first = std::min(items.size(), static_cast<size_t>(*offset));
    const size_t last = std::min(items.size(), first + static_cast<size_t>(*limit));
    items = std::vector<search::TorznabItem>(items.begin() + static_cast<long>(first),
                                             items.begin() + static_cast<long>(last));
    response.set_content(search::FeedXml(channel, items), kRssType);
  }

  search::TorznabItem ItemOf(const TorznabSite& site, const TorznabRow& row, int category,
                             const std::string& base,
                             std::chrono::system_clock::time_point fetched) const {
    search::TorznabItem item;
    item.title = row.title;
    item.guid = row.details_url;
    item.indexer_id = site.id;
    item.indexer_title = site.caption;
    if (IsWebAddress(row.details_url)) item.comments = row.details_url;
    item.link = base + "/dl/" + site.id +
                "?apikey=" + httplib::detail::encode_query_param(options_.api_key) +
                "&path=" + httplib::detail::encode_query_param(row.details_url) +
                "&sig=" + Signature(site.id, row.details_url);
    item.published = row.published.value_or(fetched);
    item.size = row.size_bytes;
    item.categories = {category};
    item.seeders = row.seeders;
    item.peers = row.peers;
    item.magnet = row.magnet;
    item.infohash = row.infohash;
    if (!item.infohash && row.magnet) item.infohash = search::MagnetInfohash(*row.magnet);
    return item;
  }

  void Download(const httplib::Request& request, httplib::Response& response) {
    if (!KeyAccepted(request, response)) return;
    const std::string id = request.matches[1];
    const std::string details_url = request.get_param_value("path");
    const std::string signature = request.get_param_value("sig");
    std::optional<TorznabSite> site;
    for (const TorznabSite& s : EnabledSites()) {
      if (s.id == id) site = s;
    }
    // Only addresses this server handed out are resolved: the signature binds
    // the site and the row's page under the server's own key.
    if (!site || details_url.empty() ||
        !platform::ConstantTimeEqual(signature, Signature(id, details_url))) {
      return Fail(response, 403, search::kErrorBadParameter,
                  "Not a download address of this server");
    }
    SearchSlot slot(searches_, options_.max_searches);
    if (!slot.taken()) {
      response.set_header("Retry-After", "5");
      return Fail(response, 503, search::kErrorUnknown, "Too many searches at once");
    }
    auto job = std::make_shared<SiteJob>();
    auto link = std::make_shared<std::optional<std::string>>();
    job->site = id;
    job->interval = IntervalOf(*site);
    job->run = [this, id, details_url, link](const std::atomic<bool>&) {
      *link = backend_.resolve(id, details_url);
    };
    scheduler_.Submit(job);
    if (!WaitForClient({job})) {
      return Fail(response, 503, search::kErrorUnknown, "The client went away");
    }
    if (!*link || link->value().empty()) {
      return Fail(response, 404, search::kErrorUnknown, "The row's page holds no download link");
    }
    response.set_redirect(**link, 302);
  }

  TorznabBackend backend_;
  const TorznabServerOptions options_;
  Router router_;
  search::TaskPool pool_;
  SiteScheduler scheduler_;
  std::atomic<size_t> searches_{0};
  std::atomic<size_t> open_{0};  // connections_.size(), for other threads
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::thread front_;
  std::map<int, Connection> connections_;  // the front's alone while it runs
  std::mutex answered_mutex_;
  std::vector<Answered> answered_;  // guarded by answered_mutex_
};

TorznabServer::TorznabServer(TorznabBackend backend, TorznabServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(backend), std::move(options))) {}

TorznabServer::~TorznabServer() = default;

bool TorznabServer::Start(std::string& error) { return impl_->Start(error); }
void TorznabServer::Stop() { impl_->Stop(); }
int TorznabServer::port() const { return impl_->port(); }
size_t TorznabServer::thread_count() const { return impl_->thread_count(); }
size_t TorznabServer::connection_count() const { return impl_->connection_count(); }

}  // namespace vellox::cli
