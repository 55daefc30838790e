#pragma once
// ResourceSearch: the worker routine of the film/resource tab. Asks the site
// of `request.source` (资源站1..6) for one result page of the keyword and cuts
// one row per result out of it. Runs on a worker thread; touches nothing but
// its request, the environment and its own locals.

#include "search/search_environment.h"
#include "search/search_request.h"

namespace vellox::search {

// `request.source` must be one of 资源站1..6.
SearchOutcome ResourceSearch(const SearchRequest& request, const SearchEnvironment& environment);

}  // namespace vellox::search
