#pragma once
// The resolve commands: what a double-click does on one result row, run from
// the command line. Each writes its result (the clipboard text or the address
// the browser would open, then "\n") on `out` and returns 0, or writes the
// message the window would show on `err` and returns 1, or 3 when the detail
// page's fetch got no response. Run on the command's one thread.

#include <ostream>

#include "search/search_environment.h"
#include "search/search_request.h"
#include "text/utf8_text.h"

namespace vellox::cli {

// A row whose column 3 holds `link`, resolved by the rule of `source`.
int Resolve(const search::SearchEnvironment& environment, search::Source source,
            const std::string& link, std::ostream& out, std::ostream& err);

}  // namespace vellox::cli
