#include "http/web_request_inet.h"
#include "http/web_request_object.h"
#include "search/site_table.h"
#include "text/encoding.h"

namespace vellox::search {

using text::LocalText;

SearchOutcome RunSiteSearch(const SearchRequest& request, const SearchEnvironment& environment) {
  const SearchSite& site = SiteOf(request.source);
  SearchOutcome outcome;
  outcome.source = request.source;
  outcome.root = environment.roots.*site.address.front().root;
  const LocalText keyword = text::UrlEncode(request.keyword, true, true);
  const LocalText address = SiteAddress(site, environment.roots, keyword, request.page_counter);
  const LocalText body =
      site.fetch == SearchSite::kObjectRequest
          ? text::BytesAsText(http::WebRequestObject(environment.http, address, &outcome.request))
          : http::WebRequestInetText(environment.http, address, &outcome.request);
  outcome.rows = CutRows(site, environment.roots, DecodePage(site, body));
  return outcome;
}

}  // namespace vellox::search
