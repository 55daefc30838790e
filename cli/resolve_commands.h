#pragma once
// The resolve commands: what a double-click does on one result row, run from
// the command line through the search service. Each writes its result (the
// clipboard text or the address the browser would open, then "\n") on `out`
// and returns 0, or writes the message the window would show on `err` and
// returns 1, or 3 when the detail page's fetch got no response; 128 + the
// signal's number when SIGINT or SIGTERM stopped it. Run on the command's
// thread.

#include <ostream>
#include <string>

#include "cli/run_wait.h"
#include "search/search_service.h"

namespace vellox::cli {

// A row of the site `site` (a definition id) whose column 3 holds `link`,
// resolved by that site's rule.
int Resolve(search::SearchService& service, RunWait& wait, const std::string& site,
            const std::string& link, std::ostream& out, std::ostream& err);

}  // namespace vellox::cli
