#include "search/site_search.h"

#include <algorithm>

#include "http/web_request_inet.h"
#include "http/web_request_object.h"
#include "text/encoding.h"

namespace vellox::search {
namespace {

// The mirrors of a site's root, the preferred one first (wherever the root
// lists it), at most `max`.
std::vector<std::string> MirrorsInOrder(const std::string& root, const std::string& preferred,
                                        std::size_t max) {
  std::vector<std::string> mirrors = RootAddresses(root);
  const auto first = std::find(mirrors.begin(), mirrors.end(), preferred);
  if (first != mirrors.end()) std::rotate(mirrors.begin(), first, first + 1);
  if (mirrors.size() > max) mirrors.resize(max);
  if (mirrors.empty()) mirrors.emplace_back();
  return mirrors;
}

// Whether the next mirror should be asked instead: no response, or a server
// error. A status below 500 is the site's final word; a cancelled request
// ends the search.
bool TryNextMirror(const http::RequestOutcome& outcome) {
  if (outcome.reason == http::RequestOutcome::Reason::kCancelled) return false;
  return !outcome.answered() || outcome.http_status.value_or(0) >= 500;
}

// The header block of a search request: the default block with the
// definition's own lines over it, or the default alone.
std::string HeaderBlock(const SearchRule& rule, const std::string& address) {
  std::string block = http::DefaultHeaderBlock(address);
  for (const auto& [name, value] : rule.headers) block += "\r\n" + name + ": " + value;
  return block;
}

text::Bytes Fetch(const SearchRule& rule, const http::HttpContext& http, const std::string& address,
                  http::RequestOutcome* outcome) {
  if (rule.request == RequestOperation::kInet) {
    http::InetRequest request;
    request.url = address;
    for (const auto& [name, value] : rule.headers) request.headers += name + ": " + value + "\r\n";
    return http::WebRequestInet(http, request, outcome);
  }
  if (rule.headers.empty()) return http::WebRequestObject(http, address, outcome);
  http::ObjectRequest request;
  request.url = address;
  request.headers = HeaderBlock(rule, address);
  return http::WebRequestObject(http, request, outcome);
}

SearchOutcome Refused(const SearchRequest& request, std::string site) {
  SearchOutcome outcome;
  outcome.source = request.source;
  outcome.site = std::move(site);
  outcome.caption = outcome.site;
  outcome.request.status = http::RequestOutcome::Status::kRefused;
  outcome.request.reason = http::RequestOutcome::Reason::kBadAddress;
  return outcome;
}

}  // namespace

SearchOutcome SearchSite(const SiteProgram& program, const SearchRequest& request,
                         const SearchEnvironment& environment, const SiteSearchLimits& limits) {
  const SiteDefinition& site = program.definition();
  const std::string keyword = text::UrlEncode(request.keyword, true, true);
  AddressValues addresses = AddressesFor(site, environment.roots);
  const std::vector<std::string> mirrors =
      MirrorsInOrder(addresses[site.root.name], request.preferred_root, limits.max_mirrors);

  http::HttpContext http = environment.http;
  const auto deadline = std::chrono::steady_clock::now() + limits.site_deadline;
  http.deadline = http.deadline ? std::min(*http.deadline, deadline) : deadline;
  if (limits.phase_timeout_ms > 0) http.phase_timeout_ms = limits.phase_timeout_ms;
  http.max_body_bytes = limits.max_page_bytes;

  SearchOutcome outcome;
  outcome.source = SourceOfSite(site.id).value_or(request.source);
  outcome.site = site.id;
  outcome.caption = site.caption;
  double elapsed_ms = 0;
  for (size_t i = 0; i < mirrors.size(); ++i) {
    // The same request under this mirror; links made absolute with the root
    // take the mirror that answered.
    addresses[site.root.name] = mirrors[i];
    const std::string address = program.SearchAddress(addresses, keyword, request.page_counter);
    const text::Bytes body = Fetch(site.search, http, address, &outcome.request);
    elapsed_ms += outcome.request.elapsed_ms;
    outcome.root = mirrors[i];
    if (i + 1 < mirrors.size() && TryNextMirror(outcome.request) &&
        std::chrono::steady_clock::now() < *http.deadline) {
      continue;
    }
    if (outcome.request.body_cut) {
      // No result page is anywhere near the cap: one past it is refused as
      // too large, the part read dropped at once.
      outcome.request.status = http::RequestOutcome::Status::kRefused;
      outcome.request.reason = http::RequestOutcome::Reason::kBodyTooLarge;
      break;
    }
    outcome.rows = PageRows(program, addresses, body, limits.max_rows, &outcome.cut);
    break;
  }
  outcome.request.elapsed_ms = elapsed_ms;
  return outcome;
}

SearchOutcome RunSiteSearch(const SearchRequest& request, const SearchEnvironment& environment) {
  const SiteCatalog& catalog =
      environment.sites != nullptr ? *environment.sites : *SiteCatalog::BuiltIn();
  const std::string id = RequestedSite(request);
  const SiteProgram* program = catalog.Find(id);
  if (program == nullptr) return Refused(request, id);
  static const SiteSearchLimits kDefaults;
  return SearchSite(*program, request, environment,
                    environment.limits != nullptr ? *environment.limits : kDefaults);
}

}  // namespace vellox::search
