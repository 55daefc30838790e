#pragma once
// CloudDiskSearch: the worker routine of the cloud-disk tab. Professional
// search (专业搜索) asks the dedicated cloud-disk search site; comprehensive
// search (综合搜索) asks a web search engine restricted to cloud-storage hosts.
// Runs on a worker thread; touches nothing but its request, the environment
// and its own locals.

#include "search/search_environment.h"
#include "search/search_request.h"

namespace vellox::search {

// `request.source` must be 专业搜索 or 综合搜索.
SearchOutcome CloudDiskSearch(const SearchRequest& request, const SearchEnvironment& environment);

}  // namespace vellox::search
