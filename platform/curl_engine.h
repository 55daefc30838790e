#pragma once
// The one HTTP client behind both request operations: our layer over libcurl. An engine is
// safe to use from any number of threads at once: each Perform() has its own
// transfer, while DNS answers, TLS sessions and open connections are shared
// across requests and threads, so the next page of a site skips the connect and
// the TLS handshake.
//
// What reaches the wire is the request line, Host, the caller's header lines in
// their order, and Cookie/User-Agent where the request asks for them; libcurl's
// own additions (Accept, Expect, Accept-Encoding, ...) are switched off.
//
// TLS peers are always verified, against the system's certificates or those
// OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR name (read when the engine is made).
// Proxies come from the environment as libcurl reads it (http_proxy,
// https_proxy, all_proxy, no_proxy) unless a request names its own. A request
// may carry a CancelSignal: raised from any thread, it stops the transfer in
// whatever phase it waits and closes its connection.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cancel_signal.h"

namespace vellox::platform {

struct EngineOptions {
  // A PEM file trusted in place of the system's bundle or SSL_CERT_FILE; the
  // system's directory of certificates, or SSL_CERT_DIR, stays trusted (tests).
  std::string extra_ca_file;
  // Share DNS answers, TLS sessions and connections across requests.
  bool share = true;
  // The bounds a request gets when it names none of its own.
  int connect_timeout_ms = 15000;
  int idle_timeout_ms = 30000;
};

struct EngineRequest {
  std::string method = "GET";  // sent as given
  std::string url;             // http:// or https://; characters a request target may not hold are
                               // percent-encoded on the way out (as UTF-8 bytes)
  std::vector<std::string> header_lines;  // "Name: value", sent in this order
  std::optional<std::string> body;        // sent when present (also an empty one)
  bool follow_redirects = true;           // at most kMaxRedirects, to http and https only
  // Bounds the resolve and connect, and each wait for the peer to send or take
  // data; 0 keeps the engine's own (EngineOptions).
  int phase_timeout_ms = 0;
  // Bounds the whole request, redirects included; 0 means twice the longest
  // phase time-out, so that a body trickling in a byte at a time still ends.
  int total_timeout_ms = 0;
  std::string user_agent;  // empty: no User-Agent unless a header line gives one
  // "host:port" of the proxy for http:// addresses (no_proxy still applies);
  // empty, and for https:// addresses: the environment's proxy variables.
  std::string http_proxy;
  // When set and raised, before or during the request, the request stops
  // within moments, its connection closed, and fails with kCancelled.
  std::shared_ptr<CancelSignal> cancel;
  // When > 0, a response body longer than this is cut there: the transfer
  // stops reading, its connection is closed rather than reused, and the
  // response completes with the first max_body_bytes bytes and body_cut set,
  // whatever length the response declared. A cap over kMaxBodyBytes cuts at
  // kMaxBodyBytes. 0: a body over kMaxBodyBytes fails with kBodyTooLarge.
  std::size_t max_body_bytes = 0;
  // When set, asked for the Cookie header value of each address, redirects
  // included; nothing goes out when it answers nullopt.
  std::function<std::optional<std::string>(const std::string& url)> cookies_for;
  // When set, told of every whole response as it arrives, redirects included:
  // the address that answered, its status line and header lines, and whether
  // the engine goes on to the address it redirects to. Called before the next
  // hop is sent, so that cookies a redirect sets can go out with that hop.
  std::function<void(const std::string& url, const std::string& header_text, bool followed)>
      on_response;
};

struct EngineResponse {
  enum class Outcome {
    kComplete,  // a whole response arrived (any status)
    kBroken,    // the transfer failed midway (refused, reset, timed out): what arrived is kept
    kRefused,   // not sent or given up: by rule (bad address or scheme, headers or body
                // over the limit, too many redirects) or cancelled by the caller
  };
  // Why a request did not complete.
  enum class Failure {
    kNone,
    kNameNotResolved,
    kConnectionRefused,
    kConnectionLost,    // reset or closed before the whole response arrived
    kInvalidResponse,   // bytes that are no HTTP response
    kTimedOut,          // a phase or the whole request ran out of time
    kTls,               // the handshake or the peer's certificate failed
    kBadAddress,        // not an http or https address libcurl can take
    kBodyTooLarge,      // over kMaxBodyBytes
    kHeadersTooLarge,   // a response's header block over kMaxHeaderBytes
    kCancelled,         // the request's CancelSignal was raised
    kRedirectScheme,    // a redirect to a scheme other than http or https
    kTooManyRedirects,  // more than kMaxRedirects
    kOther,
  };
  Outcome outcome = Outcome::kRefused;
  Failure failure = Failure::kBadAddress;
  long status = 0;
  // The address of the last request made (after redirects), as sent.
  std::string final_url;
  // The last response's status line and header lines, each ending with CR LF,
  // then the empty line, as received.
  std::string header_text;
  std::string body;  // exactly as received
  // The body was longer than the request's max_body_bytes and is cut there.
  bool body_cut = false;

  bool complete() const { return outcome == Outcome::kComplete; }
};

class RequestEngine {
 public:
  static constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
  // The status lines and header lines of one hop's responses (interim ones
  // included), as libcurl bounds them itself; each line also stays under
  // libcurl's 100 KiB.
  static constexpr std::size_t kMaxHeaderBytes = std::size_t{300} << 10;
  static constexpr int kMaxRedirects = 10;

  explicit RequestEngine(EngineOptions options = {});
  ~RequestEngine();
  RequestEngine(const RequestEngine&) = delete;
  RequestEngine& operator=(const RequestEngine&) = delete;

  EngineResponse Perform(const EngineRequest& request);

  // The time `request` may take in all, redirects included, in milliseconds:
  // its total_timeout_ms, or the engine's default for it.
  int TotalTimeoutMs(const EngineRequest& request) const;

 private:
  struct Shared;
  EngineOptions options_;
  // Where the certificates to trust come from, fixed when the engine is made.
  std::string ca_file_;  // CURLOPT_CAINFO; empty: libcurl's own
  std::string ca_dir_;   // CURLOPT_CAPATH; empty: libcurl's own
  std::unique_ptr<Shared> shared_;
};

// The process-wide engine, for main() and the command line.
RequestEngine& DefaultRequestEngine();

}  // namespace vellox::platform
