/*
 * Hands an engine request the context's cancel signal and body cap, and cuts its total time-out to
 * what is left before the deadline; when nothing is left, it returns a timed-out failure without
 * calling the engine.
 */
#include "http/http_context.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/curl_engine.h"

namespace vellox::http {

platform::EngineResponse PerformWithin(const HttpContext& context,
                                       platform::EngineRequest request) {
  request.cancel = context.cancel;
  request.max_body_bytes = context.max_body_bytes;
  // A raised signal wins over a passed deadline: the engine answers it
  // without sending anything.
  const bool cancelled = request.cancel && request.cancel->cancelled();
  if (context.deadline && !cancelled) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *context.deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      platform::EngineResponse response;
      response.outcome = platform::EngineResponse::Outcome::kBroken;
      response.failure = platform::EngineResponse::Failure::kTimedOut;
      response.final_url = request.url;
      return response;
    }
    const long long total = context.engine.TotalTimeoutMs(request);
    // Clamped between 1 ms and INT_MAX: with 40 ms left and an engine total of 15000 ms, the
    // request gets 40 ms.
    request.total_timeout_ms =
        static_cast<int>(std::clamp<long long>(std::min<long long>(total, left), 1, INT_MAX));
  }
  return context.engine.Perform(request);
}

}  // namespace vellox::http
