#pragma once
// What the request operations need from their surroundings: the request engine
// (which pools connections, DNS answers and TLS sessions across requests and
// threads), the cookie store, and the bounds every request made with them
// keeps: a cancel signal, a time-out, a deadline and a body cap. The engine
// and the store outlive every request made with them. Handed down from main()
// or a test, never found through a global.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/cancel_signal.h"

namespace vellox::platform {
class RequestEngine;
struct EngineRequest;
struct EngineResponse;
}  // namespace vellox::platform

namespace vellox::http {

class CookieStore;

struct HttpContext {
  CookieStore& cookies;
  platform::RequestEngine& engine;
  // When set, every request made with this context stops as soon as it is
  // raised (its connection closed) and fails as cancelled.
  std::shared_ptr<platform::CancelSignal> cancel = nullptr;
  // When > 0, replaces the operations' default 15 s per-phase time-out (a
  // request's own explicit timeoutSeconds still wins).
  int phase_timeout_ms = 0;
  // When set, no request made with this context runs past it: its total
  // time-out is cut to what is left, and one started after it fails at once
  // as timed out.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
  // When > 0, a response body longer than this is cut there: the request stops
  // reading, succeeds with the first max_body_bytes bytes, and the outcome says
  // body_cut. 0: the engine's own limit (RequestEngine::kMaxBodyBytes), over
  // which the request fails as today.
  std::size_t max_body_bytes = 0;
};

// Performs `request` on the context's engine within the context's bounds: its
// cancel signal and body cap, and its total time-out cut to what is left
// before the deadline. At or after the deadline nothing is sent and the
// response is a time-out. The phase time-out is the caller's to choose.
platform::EngineResponse PerformWithin(const HttpContext& context, platform::EngineRequest request);

}  // namespace vellox::http
