#include <algorithm>

#include "http/web_request_inet.h"
#include "http/web_request_object.h"
#include "search/site_table.h"
#include "text/encoding.h"

namespace vellox::search {
namespace {

// The mirrors of the root a site's address starts with, the preferred one first.
std::vector<std::string> MirrorsInOrder(const std::string& root, const std::string& preferred) {
  std::vector<std::string> mirrors = RootAddresses(root);
  const auto first = std::find(mirrors.begin(), mirrors.end(), preferred);
  if (first != mirrors.end()) std::rotate(mirrors.begin(), first, first + 1);
  if (mirrors.empty()) mirrors.emplace_back();
  return mirrors;
}

// Whether the next mirror should be asked instead: no response, or a server
// error. A status below 500 is the site's final word.
bool TryNextMirror(const http::RequestOutcome& outcome) {
  return !outcome.answered() || outcome.http_status.value_or(0) >= 500;
}

// A GET through the inet request: its failure bytes read as an empty page.
text::Bytes InetGet(const http::HttpContext& http, const std::string& address,
                    http::RequestOutcome* outcome) {
  http::InetRequest request;
  request.url = address;
  return http::WebRequestInet(http, request, outcome);
}

}  // namespace

SearchOutcome RunSiteSearch(const SearchRequest& request, const SearchEnvironment& environment) {
  const SearchSite& site = SiteOf(request.source);
  // The first address piece is the root the request goes to.
  std::string SiteRoots::*const asked_root = site.address.front().root;
  const std::string keyword = text::UrlEncode(request.keyword, true, true);
  const std::vector<std::string> mirrors =
      MirrorsInOrder(environment.roots.*asked_root, request.preferred_root);

  SearchOutcome outcome;
  outcome.source = request.source;
  double elapsed_ms = 0;
  for (size_t i = 0; i < mirrors.size(); ++i) {
    // The same request under this mirror; links made absolute with the root
    // take the mirror that answered.
    SiteRoots roots = environment.roots;
    roots.*asked_root = mirrors[i];
    const std::string address = SiteAddress(site, roots, keyword, request.page_counter);
    const text::Bytes body =
        site.fetch == SearchSite::kObjectRequest
            ? http::WebRequestObject(environment.http, address, &outcome.request)
            : InetGet(environment.http, address, &outcome.request);
    elapsed_ms += outcome.request.elapsed_ms;
    outcome.root = mirrors[i];
    if (i + 1 < mirrors.size() && TryNextMirror(outcome.request)) continue;
    outcome.rows = PageRows(site, roots, body);
    break;
  }
  outcome.request.elapsed_ms = elapsed_ms;
  return outcome;
}

}  // namespace vellox::search
