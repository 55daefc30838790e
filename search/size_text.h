#pragma once
// What a result row's 大小 text names, for ordering rows by size: "23.4 GB",
// "700MB", "1.5 kb". A pure function; safe on any thread.

#include <optional>
#include <string_view>

namespace vellox::search {

// Longer size texts are no size: a page cannot make this read far.
inline constexpr int kMaxSizeTextBytes = 32;

// The bytes that `size` names: a decimal number (digits, at most one point),
// blanks or none, then B, KB, MB, GB or TB in any letter case, with 1 KB =
// 1024 B; ASCII and full-width blanks around it are ignored. Anything else
// ("未知", an empty text, "12", "3 PB", a text longer than kMaxSizeTextBytes)
// is no size.
std::optional<double> SizeInBytes(std::string_view size);

}  // namespace vellox::search
