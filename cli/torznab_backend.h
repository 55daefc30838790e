#pragma once
// The Torznab server's backend over the search service: every resource site
// of the service's catalog (the built-in site1..site6 and the user's own) by
// its id, searched with service.Search and resolved as a double-click
// resolves a row. The one place where the server meets the search core. The
// service must outlive the backend; its functions may run on several threads
// at once.

#include "cli/torznab_server.h"
#include "search/search_service.h"

namespace vellox::cli {

TorznabBackend ProviderBackend(search::SearchService& service);

}  // namespace vellox::cli
