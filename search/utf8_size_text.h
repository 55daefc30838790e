#pragma once
// SizeInBytes for UTF-8 text: what a 大小 text names, read the same way as
// search/size_text.h reads local text, for the result filter and the merge,
// which take their rows as UTF-8 views. A pure function; safe on any thread.

#include <optional>
#include <string_view>

#include "search/size_text.h"

namespace vellox::search {

// The bytes that `size` names: a decimal number (digits, at most one point),
// blanks or none, then B, KB, MB, GB or TB in any letter case, with 1 KB =
// 1024 B; ASCII and full-width (U+3000) blanks around it are ignored. Anything
// else ("未知", an empty text, "12", "3 PB", a text longer than
// kMaxSizeTextBytes) is no size.
std::optional<double> Utf8SizeInBytes(std::string_view size);

}  // namespace vellox::search
