#pragma once
// One site's search, for any site the catalog holds: encode the keyword, join
// the search address under each mirror in turn, fetch, decode, cut the rows.
// Runs on a worker thread; touches nothing but its arguments and its locals.

#include "search/search_environment.h"
#include "search/search_request.h"
#include "search/site_catalog.h"

namespace vellox::search {

// The search of `program` for `request`, within `limits`: every request it
// makes goes through `environment.http` with the site's deadline, the page
// cap and the time-out override added (a cancel signal the context carries
// stops it). A mirror that gives no answer or a server error hands over to
// the next until the deadline; a status below 500 is the site's final word.
SearchOutcome SearchSite(const SiteProgram& program, const SearchRequest& request,
                         const SearchEnvironment& environment, const SiteSearchLimits& limits);

// The search of the site `request` names in the environment's catalog (the
// built-in one when it has none), with the environment's limits. An unknown
// id is refused without a request.
SearchOutcome RunSiteSearch(const SearchRequest& request, const SearchEnvironment& environment);

}  // namespace vellox::search
