#pragma once
// What a provider or a double-click handler needs besides the tab: the site
// roots, the HTTP context, the site definitions and the search bounds. main()
// builds one from the roots and the user's cookie store; a test builds one
// pointing at its own server and store.

#include "http/http_context.h"
#include "search/site_roots.h"

namespace vellox::search {

class SiteCatalog;
struct SiteSearchLimits;

struct SearchEnvironment {
  const SiteRoots& roots;
  http::HttpContext http;
  // The sites searches and double-clicks are resolved by; none: the built-in ones.
  const SiteCatalog* sites = nullptr;
  // The bounds of a site's search; none: the defaults.
  const SiteSearchLimits* limits = nullptr;
};

}  // namespace vellox::search
