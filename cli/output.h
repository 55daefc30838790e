#pragma once
// How vellox-search writes an outcome: result rows as TSV or one JSON object,
// and the status line. Everything it writes is UTF-8. Pure functions.

#include <string>
#include <vector>

#include "search/search_request.h"

namespace vellox::cli {

// One line per row, columns 0..3 joined by TAB, with backslash, TAB, CR and LF
// inside a cell written as "\\", "\t", "\r", "\n", and every other control
// byte (below 0x20, and 0x7F) as "\x" and two lower-case hex digits.
// With `site` 1..6, every line gets a fifth column: that site number.
std::string FormatRows(const std::vector<search::ResultRow>& rows, int site = 0);

// The outcome as one JSON object on one line, ending with "\n": "source",
// "status", "http_status", "root", "elapsed_ms", "rows", then "final_url".
std::string FormatJson(const search::SearchOutcome& outcome);

}  // namespace vellox::cli
