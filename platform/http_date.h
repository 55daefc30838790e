#pragma once
// HTTP dates as cookies carry them in Expires (RFC 6265 5.1.1 and the formats
// servers actually send), read by libcurl's date parser. Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellox::platform {

// Unix seconds of `text`, or nullopt when it is not a date libcurl reads.
std::optional<int64_t> ParseHttpDate(std::string_view text);

}  // namespace vellox::platform
