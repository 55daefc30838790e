#include "platform/curl_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/curl_url.h"

namespace vellox::platform {
namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20) || x == y;
         });
}

// The header name of a "Name: value" line.
std::string_view HeaderName(std::string_view line) {
  size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return EqualsIgnoreCase(HeaderName(line), name);
  });
}

void RemoveHeaders(std::vector<std::string>& lines, std::initializer_list<std::string_view> names) {
  std::erase_if(lines, [&](const std::string& line) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return EqualsIgnoreCase(HeaderName(line), name);
    });
  });
}

// A line that could split into two on the wire, or that names no header, is
// not sent.
bool SendableHeaderLine(std::string_view line) {
  return line.find_first_of("\r\n", 0) == std::string_view::npos && !HeaderName(line).empty() &&
         line.find('\0') == std::string_view::npos;
}

struct Transfer {
  std::string header_text;
  std::string body;
  size_t header_bytes = 0;  // of every response of this hop
  size_t cut_at = 0;        // > 0: the body is cut there instead of failing
  bool body_started = false;
  bool too_large = false;
  bool cut = false;
  bool headers_too_large = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->header_bytes += line.size();
  if (transfer->header_bytes > RequestEngine::kMaxHeaderBytes) {
    transfer->headers_too_large = true;
    return 0;
  }
  // Each response (an interim 100, a proxy's answer) starts with its status line.
  if (line.starts_with("HTTP/")) transfer->header_text.clear();
  if (line.ends_with("\r\n")) {
    transfer->header_text += line;
  } else {
    if (line.ends_with("\n")) line.remove_suffix(1);
    transfer->header_text.append(line).append("\r\n");
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  transfer->body_started = true;
  if (transfer->cut_at > 0) {
    const size_t room = transfer->cut_at - transfer->body.size();
    if (bytes <= room) {
      transfer->body.append(data, bytes);
      return bytes;
    }
    // Taking less than was offered stops the transfer (CURLE_WRITE_ERROR),
    // and libcurl closes the connection it leaves half read.
    transfer->body.append(data, room);
    transfer->cut = true;
    return room;
  }
  if (transfer->body.size() + bytes > RequestEngine::kMaxBodyBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

EngineResponse::Failure FailureOf(CURLcode rc) {
  using Failure = EngineResponse::Failure;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::kNameNotResolved;
    case CURLE_COULDNT_CONNECT: return Failure::kConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT: return Failure::kTimedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return Failure::kConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::kInvalidResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED: return Failure::kTls;
    case CURLE_URL_MALFORMAT: return Failure::kBadAddress;
    case CURLE_FILESIZE_EXCEEDED: return Failure::kBodyTooLarge;
    default: return Failure::kOther;
  }
}

// A request given up by rule: nothing of it is kept.
EngineResponse Refused(EngineResponse::Failure failure, std::string final_url) {
  EngineResponse response;
  response.outcome = EngineResponse::Outcome::kRefused;
  response.failure = failure;
  response.final_url = std::move(final_url);
  return response;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The longest curl_multi_poll waits when libcurl names no earlier time-out of
// its own; a raised CancelSignal wakes it sooner.
constexpr int kPollMs = 1000;

// Runs one transfer on `multi` to its end. nullopt when `cancel` was raised
// first: the transfer is then taken off mid-way, which makes libcurl close its
// connection instead of handing it back to the pool half-read.
std::optional<CURLcode> Drive(CURLM* multi, CURL* easy, const CancelSignal* cancel) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  std::optional<CURLcode> result;
  for (;;) {
    if (cancel && cancel->cancelled()) break;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      result = CURLE_FAILED_INIT;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
        }
      }
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

struct RequestEngine::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

RequestEngine::RequestEngine(EngineOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
  GlobalInit();
  // OpenSSL's own variables, which libcurl does not pass on once it names its
  // bundle and directory itself: they let a user trust a private CA.
  // The extra file takes the bundle's place: the directory (the system's, or
  // SSL_CERT_DIR) stays trusted beside it, and no connection has to parse a
  // whole bundle as well.
  ca_file_ = options_.extra_ca_file.empty() ? Environment("SSL_CERT_FILE") : options_.extra_ca_file;
  ca_dir_ = Environment("SSL_CERT_DIR");
  if (!options_.share) return;
  CURLSH* share = curl_share_init();
  if (!share) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  shared_->share = share;
}

RequestEngine::~RequestEngine() {
  if (shared_->share) curl_share_cleanup(shared_->share);
}

EngineResponse RequestEngine::Perform(const EngineRequest& request) {
  using Failure = EngineResponse::Failure;
  EngineResponse response;
  response.final_url = request.url;
  std::optional<Url> url = Url::Parse(request.url);
  if (!url || !url->is_web()) return response;
  // Held for the whole request, whatever the caller does with its copy.
  const std::shared_ptr<CancelSignal> cancel = request.cancel;
  if (cancel && cancel->cancelled()) return Refused(Failure::kCancelled, url->str());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // One multi handle per request, so that a cancel can wake its wait; the
  // DNS answers, TLS sessions and connections still come from the share.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    response.failure = Failure::kOther;
    return response;
  }
  CancelSignal::Subscription woken;
  if (cancel) {
    woken = cancel->OnCancel([m = multi.get()] { curl_multi_wakeup(m); });
  }

  const int phase_ms = request.phase_timeout_ms > 0 ? request.phase_timeout_ms : 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TotalTimeoutMs(request));
  const size_t cut_at = std::min(request.max_body_bytes, kMaxBodyBytes);

  std::string method = request.method.empty() ? "GET" : request.method;
  std::optional<std::string> body = request.body;
  std::vector<std::string> lines;
  for (const std::string& line : request.header_lines) {
    if (SendableHeaderLine(line)) lines.push_back(line);
  }

  for (int hop = 0;; ++hop) {
    // Also between the hops of a redirect chain.
    if (cancel && cancel->cancelled()) return Refused(Failure::kCancelled, url->str());
    CURL* h = easy.get();
    curl_easy_reset(h);
    Transfer transfer;
    transfer.cut_at = cut_at;

    std::vector<std::string> wire = lines;
    if (request.cookies_for && !HasHeader(wire, "Cookie")) {
      if (auto cookies = request.cookies_for(url->str())) wire.push_back("Cookie: " + *cookies);
    }
    if (!request.user_agent.empty() && !HasHeader(wire, "User-Agent")) {
      wire.push_back("User-Agent: " + request.user_agent);
    }
    // "Name:" stops libcurl from adding a header of its own under that name.
    for (const char* own : {"Accept", "Expect", "Content-Type", "Transfer-Encoding"}) {
      if (!HasHeader(wire, own)) wire.push_back(std::string(own) + ":");
    }
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const std::string& line : wire) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (!next) {
        response.failure = Failure::kOther;
        return response;
      }
      list.release();
      list.reset(next);
    }

    curl_easy_setopt(h, CURLOPT_URL, url->str().c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancel during a name lookup leaves the resolver's thread to finish on
    // its own instead of waiting for it.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir_.c_str());
    if (shared_->share) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    // Left unset, libcurl reads http_proxy, https_proxy, all_proxy and
    // no_proxy itself for each connection; connections are pooled by proxy
    // too, so a proxied and a direct request never share one.
    const std::string proxy =
        !request.http_proxy.empty() && !url->secure() ? "http://" + request.http_proxy : "";
    if (!proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (body || method == "POST") {
      const std::string& data = body ? *body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, data.c_str());
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // A declared length over the limit fails at once; a body to be cut is
    // read up to its cap whatever length it declares.
    if (cut_at == 0) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    }

    const long left_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left_ms <= 0) {
      response.outcome = EngineResponse::Outcome::kBroken;
      response.failure = Failure::kTimedOut;
      response.final_url = url->str();
      return response;
    }
    const long connect_ms = phase_ms ? phase_ms : options_.connect_timeout_ms;
    const long idle_s = ((phase_ms ? phase_ms : options_.idle_timeout_ms) + 999) / 1000;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(connect_ms, left_ms));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idle_s);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);

    const std::optional<CURLcode> done = Drive(multi.get(), h, cancel.get());
    if (!done) return Refused(Failure::kCancelled, url->str());
    // Cutting the body is what stopped the transfer.
    const CURLcode rc = transfer.cut && *done == CURLE_WRITE_ERROR ? CURLE_OK : *done;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    response.final_url = url->str();
    response.header_text = std::move(transfer.header_text);
    response.body = std::move(transfer.body);
    response.body_cut = transfer.cut;
    // libcurl itself refuses a single header line of 100 KiB or more
    // (CURL_MAX_HTTP_HEADER), and says so only as CURLE_OUT_OF_MEMORY.
    if (transfer.headers_too_large || (rc == CURLE_OUT_OF_MEMORY && !transfer.body_started)) {
      return Refused(Failure::kHeadersTooLarge, url->str());
    }
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return Refused(Failure::kBodyTooLarge, url->str());
    }
    if (rc == CURLE_URL_MALFORMAT || (rc == CURLE_UNSUPPORTED_PROTOCOL && hop == 0)) {
      return Refused(Failure::kBadAddress, url->str());
    }
    if (rc != CURLE_OK) {
      response.outcome = EngineResponse::Outcome::kBroken;
      response.failure = FailureOf(rc);
      // A proxy that will not open a tunnel refuses the connection; libcurl
      // says only that it could not receive.
      long tunnel_status = 0;
      curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
      if (tunnel_status >= 300) response.failure = Failure::kConnectionRefused;
      return response;
    }
    response.outcome = EngineResponse::Outcome::kComplete;
    response.failure = Failure::kNone;

    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    std::string next_text = location ? location : "";
    // A transfer stopped at the cap ends before libcurl works out where a
    // redirect points: its Location header, resolved against this address,
    // says it.
    curl_header* location_header = nullptr;
    if (transfer.cut && !location && IsRedirect(status) &&
        curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location_header) == CURLHE_OK) {
      const std::optional<Url> resolved = url->Resolve(location_header->value);
      next_text = resolved ? resolved->str() : location_header->value;
    }
    const bool follow = request.follow_redirects && IsRedirect(status) && !next_text.empty();
    const std::optional<Url> next = follow ? Url::Parse(next_text) : std::nullopt;
    const bool web = next && next->is_web();
    const bool followed = web && hop < kMaxRedirects;
    if (request.on_response) request.on_response(url->str(), response.header_text, followed);
    if (!follow) return response;
    if (!web) return Refused(Failure::kRedirectScheme, next_text);
    if (hop >= kMaxRedirects) return Refused(Failure::kTooManyRedirects, next->str());

    // RFC 9110 15.4: 303 turns into GET; so do 301 and 302 after a POST, as
    // every browser does. 307 and 308 repeat the request as it was.
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      RemoveHeaders(lines, {"Content-Length"});
    }
    // Credentials and a fixed Host stay with the origin they were written for.
    if (next->Origin() != url->Origin()) {
      RemoveHeaders(lines, {"Cookie", "Authorization", "Host"});
    }
    url = next;
  }
}

int RequestEngine::TotalTimeoutMs(const EngineRequest& request) const {
  if (request.total_timeout_ms > 0) return request.total_timeout_ms;
  const int longest_phase_ms = request.phase_timeout_ms > 0 ? request.phase_timeout_ms
                                                            : std::max(options_.connect_timeout_ms,
                                                                       options_.idle_timeout_ms);
  return static_cast<int>(std::min<long long>(2LL * longest_phase_ms, INT_MAX));
}

RequestEngine& DefaultRequestEngine() {
  // Never destroyed: worker threads that outlive main() may still use it.
  static RequestEngine* engine = new RequestEngine();
  return *engine;
}

}  // namespace vellox::platform
