#include "cli/torznab_backend.h"

#include <cmath>

#include "search/outcome_text.h"
#include "search/resource_search.h"
#include "search/result_activation.h"
#include "search/size_text.h"
#include "text/utf8_text.h"

namespace vellox::cli {
namespace {

constexpr int kSites = 6;

// "site1" .. "site6" as 1..6; 0 for anything else.
int SiteNumberOf(const std::string& id) {
  if (id.size() != 5 || id.compare(0, 4, "site") != 0) return 0;
  const int number = id[4] - '0';
  return number >= 1 && number <= kSites ? number : 0;
}

bool StartsWithMagnet(const std::string& link) {
  return link.size() > 8 &&
         (link.compare(0, 8, "magnet:?") == 0 || link.compare(0, 8, "MAGNET:?") == 0);
}

}  // namespace

TorznabBackend ProviderBackend(const search::SearchEnvironment& environment) {
  TorznabBackend backend;
  backend.sites = [] {
    std::vector<TorznabSite> sites;
    for (int n = 1; n <= kSites; ++n) {
      sites.push_back(
          {"site" + std::to_string(n), search::SourceCaption(search::ResourceSiteSource(n))});
    }
    return sites;
  };
  backend.search = [&environment](const std::string& site_id, const std::string& keyword, int page,
                                  const std::atomic<bool>& cancelled) {
    SiteResult result;
    const int site = SiteNumberOf(site_id);
    if (site == 0 || cancelled) return result;
    search::SearchRequest request;
    request.source = search::ResourceSiteSource(site);
    request.keyword = text::Trim(keyword);
    request.page_counter = page;
    const search::SearchOutcome outcome = search::ResourceSearch(request, environment);
    result.answered = outcome.request.answered();
    if (!result.answered) result.failure = search::StatusLine(outcome);
    for (const search::ResultRow& found : outcome.rows) {
      TorznabRow row;
      row.title = found.title;
      row.size_text = found.size;
      if (const std::optional<double> bytes = search::SizeInBytes(found.size)) {
        row.size_bytes = static_cast<std::uint64_t>(std::llround(*bytes));
      }
      row.details_url = found.link;
      // Sites whose rows hold the link itself: the magnet is known already.
      if (StartsWithMagnet(row.details_url)) row.magnet = row.details_url;
      result.rows.push_back(std::move(row));
    }
    return result;
  };
  backend.resolve = [&environment](const std::string& site_id,
                                   const std::string& details_url) -> std::optional<std::string> {
    const int site = SiteNumberOf(site_id);
    if (site == 0) return std::nullopt;
    const search::Resolution resolution =
        search::ResolveResourceRow(search::ResourceSiteSource(site), details_url, environment);
    if (resolution.action != search::Resolution::Action::kCopy) return std::nullopt;
    return resolution.text;
  };
  return backend;
}

}  // namespace vellox::cli
