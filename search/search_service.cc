/*
 * Runs searches and row resolutions as SearchRuns on one shared TaskPool, one task per request or
 * row. A mutex guards the site catalog, the roots, the disabled set and the kept runs. Each Search
 * or Resolve copies the catalog and roots pointers once, so a later SetSites or SetRoots leaves
 * already posted tasks unchanged. Each task builds its own HTTP context, with a cancel signal that
 * the run's cancel hook fires and a deadline counted from when the task starts. The destructor
 * cancels every kept run before shutting the pool down.
 */
#include "search/search_service.h"

#include <algorithm>
#include <utility>

#include "platform/cancel_signal.h"
#include "search/site_search.h"

namespace vellox::search {

// A null catalog falls back to the built-in one, and a max_threads of 0 still gives one pool
// thread.
SearchService::SearchService(std::shared_ptr<const SiteCatalog> sites, SiteRoots roots,
                             http::HttpContext http, Options options)
    : http_(std::move(http)),
      options_(std::move(options)),
      health_(options_.health_path),
      sites_(sites ? std::move(sites) : SiteCatalog::BuiltIn()),
      roots_(std::make_shared<const SiteRoots>(std::move(roots))),
      pool_(std::max<std::size_t>(1, options_.max_threads)) {}

// Cancelling first means no kept run hands out anything more and its running tasks are woken
// before the pool shuts down.
SearchService::~SearchService() {
  CancelAll();
  pool_.Shutdown();
}

std::shared_ptr<const SiteCatalog> SearchService::sites() const {
  std::lock_guard lock(mutex_);
  return sites_;
}

std::shared_ptr<const SiteRoots> SearchService::roots() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

void SearchService::SetSites(std::shared_ptr<const SiteCatalog> sites) {
  std::lock_guard lock(mutex_);
  // A null catalog is ignored, so the previous one stays.
  if (sites) sites_ = std::move(sites);
}

void SearchService::SetRoots(SiteRoots roots) {
  // The copy is made outside the lock, which is held only to swap the pointer; tasks keep the
  // roots they snapshotted.
  auto shared = std::make_shared<const SiteRoots>(std::move(roots));
  std::lock_guard lock(mutex_);
  roots_ = std::move(shared);
}

void SearchService::SetDisabled(std::set<std::string> ids) {
  std::lock_guard lock(mutex_);
  disabled_ = std::move(ids);
}

std::set<std::string> SearchService::disabled() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}

bool SearchService::Enabled(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return disabled_.count(id) == 0;
}

// The result keeps IdsOf's order, minus disabled sites and, when asked, sites the health book
// reports backed off at this moment.
std::vector<std::string> SearchService::AllSites(SiteKind kind, bool skip_backed_off) const {
  const Snapshot snapshot = Take();
  const std::set<std::string> off = disabled();
  const int64_t now = SiteHealthBook::Now();
  std::vector<std::string> ids;
  for (const std::string& id : snapshot.sites->IdsOf(kind)) {
    if (off.count(id) != 0) continue;
    if (skip_backed_off && health_.BackedOff(id, now)) continue;
    ids.push_back(id);
  }
  return ids;
}

// Both pointers are read under one lock, so a task always sees a catalog and roots that were
// current together.
SearchService::Snapshot SearchService::Take() const {
  std::lock_guard lock(mutex_);
  return {sites_, roots_};
}

// Finished runs are pruned on each insert; a cancelled run stays until its tasks have ended.
void SearchService::Keep(const std::shared_ptr<SearchRun>& run) {
  std::lock_guard lock(mutex_);
  std::erase_if(runs_, [](const std::shared_ptr<SearchRun>& kept) { return kept->finished(); });
  runs_.push_back(run);
}

// The runs are cancelled after the lock is released, because Cancel may call a run's on_done.
void SearchService::CancelAll() {
  std::vector<std::shared_ptr<SearchRun>> runs;
  {
    std::lock_guard lock(mutex_);
    runs.swap(runs_);
  }
  for (const auto& run : runs) run->Cancel();
}

// The phase timeout is replaced only when the limit is positive; otherwise http_'s own value
// stays.
http::HttpContext SearchService::TaskContext(std::shared_ptr<platform::CancelSignal> cancel) const {
  http::HttpContext http = http_;
  http.cancel = std::move(cancel);
  if (options_.limits.phase_timeout_ms > 0)
    http.phase_timeout_ms = options_.limits.phase_timeout_ms;
  // A site's search sets its own deadline and page cap; a resolution's one
  // fetch gets the same, so that many detail pages at once stay small too.
  http.deadline = std::chrono::steady_clock::now() + options_.limits.site_deadline;
  http.max_body_bytes = options_.limits.max_page_bytes;
  return http;
}

std::shared_ptr<SearchRun> SearchService::Search(std::vector<SearchRequest> requests,
                                                 SearchRun::OutcomeHandler on_outcome,
                                                 SearchRun::DoneHandler on_done) {
  const Snapshot snapshot = Take();
  std::vector<SiteTask> tasks;
  tasks.reserve(requests.size());
  for (SearchRequest& request : requests) {
    tasks.push_back({[this, snapshot, request = std::move(request)](const RunControl& control) {
      SearchRequest asked = request;
      const std::string site = RequestedSite(asked);
      // An empty preferred root becomes the root that last answered for this site.
      if (asked.preferred_root.empty()) asked.preferred_root = health_.Get(site).answered_root;
      // Cancelling the run closes this task's connections at once.
      auto signal = std::make_shared<platform::CancelSignal>();
      const CancelHook hook = control.OnCancel([signal] { signal->Cancel(); });
      const SearchEnvironment environment{*snapshot.roots, TaskContext(signal),
                                          snapshot.sites.get(), &options_.limits};
      SearchOutcome outcome = RunSiteSearch(asked, environment);
      // Health is recorded only for uncancelled fetches of a site that the snapshot's catalog
      // knows, since a cancelled request says nothing about the site.
      if (!control.cancelled() &&
          outcome.request.reason != http::RequestOutcome::Reason::kCancelled &&
          snapshot.sites->Find(site) != nullptr) {
        health_.Record(site, outcome.request, outcome.root, SiteHealthBook::Now());
      }
      return outcome;
    }});
  }
  auto run = SearchRun::Start(pool_, std::move(tasks), std::move(on_outcome), std::move(on_done));
  Keep(run);
  return run;
}

std::shared_ptr<SearchRun> SearchService::Resolve(std::vector<RowToResolve> rows,
                                                  ResolvedHandler on_resolved,
                                                  SearchRun::DoneHandler on_done) {
  const Snapshot snapshot = Take();
  // All tasks share one handler through this pointer.
  auto handler = std::make_shared<ResolvedHandler>(std::move(on_resolved));
  std::vector<SiteTask> tasks;
  tasks.reserve(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    tasks.push_back(
        {[this, snapshot, handler, index, row = std::move(rows[index])](const RunControl& control) {
          auto signal = std::make_shared<platform::CancelSignal>();
          const CancelHook hook = control.OnCancel([signal] { signal->Cancel(); });
          const SearchEnvironment environment{*snapshot.roots, TaskContext(signal),
                                              snapshot.sites.get(), &options_.limits};
          Resolution resolution = ResolveSiteRow(row.site, row.row, environment);
          // Deliver serialises this with the run's other handlers and drops it once the run is
          // cancelled; index is the row's position in rows.
          control.Deliver([&] {
            if (*handler) (*handler)(index, std::move(resolution));
          });
          return SearchOutcome();
        }});
  }
  // With no outcome handler, the empty outcome each task returns is discarded.
  auto run = SearchRun::Start(pool_, std::move(tasks), nullptr, std::move(on_done));
  Keep(run);
  return run;
}

}  // namespace vellox::search
