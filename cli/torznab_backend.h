#pragma once
// The Torznab server's backend over today's providers: the six resource sites
// as "site1" .. "site6", searched with ResourceSearch and resolved as a
// double-click resolves a row. The one place where the server's UTF-8 meets
// the providers' text. The environment must outlive the backend; its
// functions may run on several threads at once.

#include "cli/torznab_server.h"
#include "search/search_environment.h"

namespace vellox::cli {

TorznabBackend ProviderBackend(const search::SearchEnvironment& environment);

}  // namespace vellox::cli
