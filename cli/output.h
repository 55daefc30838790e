#pragma once
// How vellox-search writes an outcome: result rows as TSV or one JSON object,
// and the lines about it on stderr; and how it lists the sites. Everything it
// writes is UTF-8. Pure functions.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_request.h"
#include "search/site_definition.h"

namespace vellox::cli {

// Cells joined by TAB and ended by "\n", with backslash, TAB, CR and LF inside
// a cell written as "\\", "\t", "\r", "\n", and every other control byte
// (below 0x20, and 0x7F) as "\x" and two lower-case hex digits.
std::string FormatLine(const std::vector<std::string_view>& cells);

// One line per row, columns 0..3, as FormatLine writes them. With a
// `site_column` (the site's number, or a user site's caption), every line gets
// it as a fifth column.
std::string FormatRows(const std::vector<search::ResultRow>& rows,
                       std::string_view site_column = {});

// The outcome as one JSON object on one line, ending with "\n": "source" (the
// site's caption), "status", "http_status", "root", "elapsed_ms", "rows",
// "final_url", and "truncated": true when the outcome is truncated().
std::string FormatJson(const search::SearchOutcome& outcome);

// "资源站3：结果过多，只列出前 10000 条": for an outcome that lists fewer rows
// than its page held; empty for any other.
std::string TruncatedLine(const search::SearchOutcome& outcome);

// A site as `vellox-search sites` lists it: id, caption, kind, origin, file.
std::string FormatSite(const search::SiteDefinition& site, bool json);

}  // namespace vellox::cli
