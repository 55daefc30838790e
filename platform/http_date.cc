/*
 * Reads an HTTP date through `curl_getdate`, which needs a NUL-terminated copy, into Unix seconds.
 */
#include "platform/http_date.h"

#include <curl/curl.h>

#include <string>

namespace vellox::platform {

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  const std::string terminated(text);
  const time_t date = curl_getdate(terminated.c_str(), nullptr);
  if (date == -1) return std::nullopt;
  return static_cast<int64_t>(date);
}

}  // namespace vellox::platform
