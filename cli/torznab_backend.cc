/*
 * Adapts a SearchService to the three functions of a TorznabBackend. `sites` lists the resource
 * sites with their captions, `search` runs one SearchRequest and turns its rows into TorznabRows,
 * and `resolve` turns a details address into a link through service.Resolve. The service reports
 * through callbacks, so search and resolve each block their calling thread on a promise that the
 * completion callback fulfils. The result is kept in a shared_ptr that the callbacks hold. Search
 * waits in short slices so that the caller's cancelled flag can stop the run; resolve waits
 * without a time limit of its own.
 */
#include "cli/torznab_backend.h"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "search/outcome_text.h"
#include "search/result_activation.h"
#include "search/size_text.h"
#include "text/utf8_text.h"

namespace vellox::cli {
namespace {

// How often a search waiting for its run looks whether its client still waits.
constexpr std::chrono::milliseconds kClientCheck{25};

// Whether the service's catalog has a resource site `id`.
bool IsResourceSite(const search::SearchService& service, const std::string& id) {
  // An unknown id and a site of another kind are both refused.
  const search::SiteProgram* site = service.sites()->Find(id);
  return site != nullptr && site->definition().kind == search::SiteKind::kResource;
}

bool StartsWithMagnet(const std::string& link) {
  // The link must be longer than the eight prefix bytes, so a bare "magnet:?" is not taken. Only
  // an all-lower or all-upper prefix matches, so "Magnet:?" is not.
  return link.size() > 8 &&
         (link.compare(0, 8, "magnet:?") == 0 || link.compare(0, 8, "MAGNET:?") == 0);
}

}  // namespace

TorznabBackend ProviderBackend(search::SearchService& service) {
  TorznabBackend backend;
  backend.sites = [&service] {
    const auto catalog = service.sites();
    std::vector<TorznabSite> sites;
    for (const std::string& id : service.AllSites(search::SiteKind::kResource, false)) {
      sites.push_back({id, catalog->Find(id)->definition().caption});
    }
    return sites;
  };
  backend.search = [&service](const std::string& site_id, const std::string& keyword, int page,
                              const std::atomic<bool>& cancelled) {
    SiteResult result;
    // An unknown site, or a request already cancelled, returns the default SiteResult without
    // searching.
    if (!IsResourceSite(service, site_id) || cancelled) return result;
    search::SearchRequest request;
    request.source = search::SourceOfSite(site_id).value_or(search::Source::kSite1);
    request.site = site_id;
    request.keyword = text::Trim(keyword);
    request.page_counter = page;
    // Shared with the callbacks, which may still run after a cancelled search has returned, so
    // neither can live on this stack frame.
    auto outcome = std::make_shared<std::optional<search::SearchOutcome>>();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto run = service.Search(
        {request}, [outcome](search::SearchOutcome found) { *outcome = std::move(found); },
        [done](bool) { done->set_value(); });
    // The client going away (or the server stopping) ends the search at once.
    while (finished.wait_for(kClientCheck) != std::future_status::ready) {
      // Looked at every kClientCheck, so a cancel takes effect within about 25 ms. The empty
      // result returns without waiting for the run to end.
      if (cancelled) {
        run->Cancel();
        return result;
      }
    }
    // A run that reported no outcome gives an empty, unanswered result.
    if (!*outcome) return result;
    const search::SearchOutcome& searched = **outcome;
    result.answered = searched.request.answered();
    // The status line of an unanswered request becomes the failure text for this site.
    if (!result.answered) result.failure = search::StatusLine(searched);
    for (const search::ResultRow& found : searched.rows) {
      TorznabRow row;
      row.title = found.title;
      row.size_text = found.size;
      if (const std::optional<double> bytes = search::SizeInBytes(found.size)) {
        // A size that SizeInBytes cannot read leaves size_bytes unset; a parsed 1536.4 becomes
        // 1536.
        row.size_bytes = static_cast<std::uint64_t>(std::llround(*bytes));
      }
      row.details_url = found.link;
      // Sites whose rows hold the link itself: the magnet is known already.
      if (StartsWithMagnet(row.details_url)) row.magnet = row.details_url;
      result.rows.push_back(std::move(row));
    }
    return result;
  };
  backend.resolve = [&service](const std::string& site_id,
                               const std::string& details_url) -> std::optional<std::string> {
    // An unknown or non-resource site gives no link.
    if (!IsResourceSite(service, site_id)) return std::nullopt;
    search::ResultRow row;
    // The details address is the only field set on the row handed to Resolve.
    row.link = details_url;
    auto resolved = std::make_shared<std::optional<search::Resolution>>();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    service.Resolve(
        {{site_id, std::move(row)}},
        [resolved](std::size_t, search::Resolution resolution) {
          *resolved = std::move(resolution);
        },
        [done](bool) { done->set_value(); });
    // Bounded by the service's deadline for the one fetch.
    finished.wait();
    // Only a kCopy resolution yields a link, its text; no resolution or any other action gives
    // nullopt.
    if (!*resolved || (*resolved)->action != search::Resolution::Action::kCopy) {
      return std::nullopt;
    }
    return (*resolved)->text;
  };
  return backend;
}

}  // namespace vellox::cli
