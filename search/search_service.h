#pragma once
// The program's one owner of searches and resolutions. It holds the sites
// (the catalog), the roots, the HTTP context, the bounds of a site's search,
// what is remembered of each site (mirror that answered, health, back-off)
// and which sites the user has switched off, and runs every search and every
// double-click as a SearchRun on its own bounded pool. The window, the command
// line and the Torznab server each make one; nothing else starts a thread for
// a search. Its destructor cancels what still runs and joins its threads, so
// the program ends without waiting on the network.
//
// Thread rules: every method is safe from any thread. Handlers run on pool
// threads, one call at a time per run, and never once that run's Cancel()
// has returned.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/http_context.h"
#include "search/result_activation.h"
#include "search/search_request.h"
#include "search/search_run.h"
#include "search/site_catalog.h"
#include "search/site_health.h"
#include "search/site_roots.h"
#include "search/task_pool.h"

namespace vellox::search {

class SearchService {
 public:
  // Threads the pool starts at most. The whole program stays under 64: the
  // window adds the GUI thread and Qt's few, the command line its main one.
  static constexpr std::size_t kDefaultThreads = 32;

  struct Options {
    std::size_t max_threads = kDefaultThreads;
    SiteSearchLimits limits;
    // The file of the health book (remembered mirrors, failures, back-off);
    // "" keeps it in memory only.
    std::string health_path;
  };

  // `http`'s cookie store and engine must outlive the service.
  SearchService(std::shared_ptr<const SiteCatalog> sites, SiteRoots roots, http::HttpContext http,
                Options options);
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  std::shared_ptr<const SiteCatalog> sites() const;
  std::shared_ptr<const SiteRoots> roots() const;
  // Later runs use these; runs already started keep what they began with.
  void SetSites(std::shared_ptr<const SiteCatalog> sites);
  void SetRoots(SiteRoots roots);

  SiteHealthBook& health() { return health_; }
  const SiteSearchLimits& limits() const { return options_.limits; }

  // Sites the user has switched off: all-sites searches leave them out.
  void SetDisabled(std::set<std::string> ids);
  std::set<std::string> disabled() const;
  bool Enabled(const std::string& id) const;

  // The sites of `kind` an all-sites search asks now, in catalog order: the
  // enabled ones, without those backed off when `skip_backed_off`.
  std::vector<std::string> AllSites(SiteKind kind, bool skip_backed_off = true) const;

  // Asks every request's site at once. A request without a preferred mirror
  // asks the one that answered its site last first. Each outcome is recorded
  // in the health book (a cancelled one is not) and handed to `on_outcome`.
  std::shared_ptr<SearchRun> Search(std::vector<SearchRequest> requests,
                                    SearchRun::OutcomeHandler on_outcome,
                                    SearchRun::DoneHandler on_done);

  // Resolves each row by the rule of the site that listed it; `on_resolved`
  // gets the row's index and its resolution as each ends.
  struct RowToResolve {
    std::string site;  // the definition id that listed it
    ResultRow row;
  };
  using ResolvedHandler = std::function<void(std::size_t index, Resolution resolution)>;
  std::shared_ptr<SearchRun> Resolve(std::vector<RowToResolve> rows, ResolvedHandler on_resolved,
                                     SearchRun::DoneHandler on_done);

  // Cancels every run still going. The destructor does it too.
  void CancelAll();

  std::size_t thread_count() const { return pool_.thread_count(); }

 private:
  struct Snapshot {
    std::shared_ptr<const SiteCatalog> sites;
    std::shared_ptr<const SiteRoots> roots;
  };
  Snapshot Take() const;
  void Keep(const std::shared_ptr<SearchRun>& run);
  // A context for one task: the service's, with a cancel signal of its own
  // and the limits' time-outs, deadline and page cap.
  http::HttpContext TaskContext(std::shared_ptr<platform::CancelSignal> cancel) const;

  const http::HttpContext http_;
  const Options options_;
  SiteHealthBook health_;

  mutable std::mutex mutex_;
  std::shared_ptr<const SiteCatalog> sites_;  // guarded by mutex_
  std::shared_ptr<const SiteRoots> roots_;    // guarded by mutex_
  std::set<std::string> disabled_;            // guarded by mutex_
  // Every run not yet finished, held here whether or not its caller still
  // holds it, so that CancelAll() reaches it; dropped once finished.
  std::vector<std::shared_ptr<SearchRun>> runs_;  // guarded by mutex_

  // Last, so that it goes first: its threads end before what they use.
  TaskPool pool_;
};

}  // namespace vellox::search
