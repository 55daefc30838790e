#pragma once
// `vellox-search sites`: the sites the program knows, one site's definition,
// the check of definition files and the try of a definition on a saved page.
// Nothing here fetches anything. Each returns the command's exit status; run
// on the command's thread.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "search/site_catalog.h"
#include "search/site_roots.h"

namespace vellox::cli {

// A saved page `sites test` reads at most; a larger one is refused.
inline constexpr std::size_t kMaxSavedPageBytes = std::size_t{64} << 20;

// `sites [--json]`: one line per site in catalog order.
int ListSites(const search::SiteCatalog& catalog, bool json, std::ostream& out);

// `sites show ID`: the definition file's text as it is; 2 for an unknown id
// or a user file that can no longer be read.
int ShowSite(const search::SiteCatalog& catalog, const std::string& id, std::ostream& out,
             std::ostream& err);

// `sites check FILE...`: "FILE:LINE: reason" on `err` for each bad file;
// 0 when every file is good, else 2.
int CheckSites(const std::vector<std::string>& files, std::ostream& err);

// `sites test ID --page FILE`: the rows the site's passes cut out of the page
// in FILE, with the addresses `roots` give, printed as `film` prints them,
// and the status line on `err`.
int TestSite(const search::SiteCatalog& catalog, const search::SiteRoots& roots,
             const search::SiteSearchLimits& limits, const std::string& id,
             const std::string& page_file, bool json, std::ostream& out, std::ostream& err);

}  // namespace vellox::cli
