/*
 * Hands the cloud-disk tab's search, unchanged, to the shared site search routine.
 */
#include "search/cloud_disk_search.h"

#include "search/site_search.h"

namespace vellox::search {

SearchOutcome CloudDiskSearch(const SearchRequest& request, const SearchEnvironment& environment) {
  return RunSiteSearch(request, environment);
}

}  // namespace vellox::search
