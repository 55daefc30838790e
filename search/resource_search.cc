#include "search/resource_search.h"

#include "search/site_search.h"

namespace vellox::search {

SearchOutcome ResourceSearch(const SearchRequest& request, const SearchEnvironment& environment) {
  return RunSiteSearch(request, environment);
}

}  // namespace vellox::search
