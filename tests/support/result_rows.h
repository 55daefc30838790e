#pragma once
// Result rows as the tests compare them: columns 0..3 (number, title, size,
// link) as UTF-8.

#include <array>
#include <string>
#include <vector>

#include "search/search_request.h"

namespace vellox::testing {

using Utf8Row = std::array<std::string, 4>;

inline std::vector<Utf8Row> Utf8Rows(const std::vector<search::ResultRow>& rows) {
  std::vector<Utf8Row> out;
  for (const search::ResultRow& row : rows) {
    out.push_back({row.number, row.title, row.size, row.link});
  }
  return out;
}

}  // namespace vellox::testing
