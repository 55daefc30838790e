/*
 * Reads one URL's body through PerformWithin and returns empty bytes unless the engine reports the
 * response complete.
 */
#include "http/http_file_read.h"

#include "platform/curl_engine.h"

namespace vellox::http {

text::Bytes ReadHttpFile(const HttpContext& context, std::string_view url,
                         int timeoutMilliseconds) {
  platform::EngineRequest request;
  request.url = std::string(url);
  // An explicit time-out wins, then the context's phase time-out; with neither, the read gets 1
  // ms.
  const int bound = timeoutMilliseconds > 0        ? timeoutMilliseconds
                    : context.phase_timeout_ms > 0 ? context.phase_timeout_ms
                                                   : 1;
  request.phase_timeout_ms = bound;
  request.total_timeout_ms = bound;
  platform::EngineResponse response = PerformWithin(context, std::move(request));
  return response.complete() ? std::move(response.body) : text::Bytes();
}

}  // namespace vellox::http
