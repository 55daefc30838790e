// vellox-search: the command-line front end. Loads the sites (the built-in
// definitions and the user's), then runs every search and every double-click
// through one search service, as the window does.

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/resolve_commands.h"
#include "cli/run_wait.h"
#include "cli/serve_command.h"
#include "cli/sites_commands.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "platform/xdg_base_dirs.h"
#include "search/outcome_text.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/site_roots.h"
#include "search/site_switches.h"
#include "text/utf8_text.h"

namespace vellox::cli {
namespace {

constexpr int kUsageError = 2;
constexpr int kNoResponse = 3;

int UsageError(const std::string& message) {
  std::cerr << "vellox-search: " << message << "\n"
            << "Try 'vellox-search --help'.\n";
  return kUsageError;
}

// The resource sites `command` names, in catalog order; nullopt with `error`
// set when it names one the catalog lacks or one of another kind.
std::optional<std::vector<std::string>> FilmSites(const Command& command,
                                                  const search::SiteCatalog& catalog,
                                                  const search::SearchService& service,
                                                  std::string& error) {
  if (command.all_sites) return service.AllSites(search::SiteKind::kResource, false);
  const std::vector<std::string> resource = catalog.IdsOf(search::SiteKind::kResource);
  for (const std::string& id : command.sites) {
    const search::SiteProgram* site = catalog.Find(id);
    if (site == nullptr) {
      error = UnknownSiteError(id);
      return std::nullopt;
    }
    if (site->definition().kind != search::SiteKind::kResource) {
      error = "--site names '" + id + "', a cloud-disk site; the film commands ask resource sites";
      return std::nullopt;
    }
  }
  std::vector<std::string> ids;
  for (const std::string& id : resource) {
    if (std::find(command.sites.begin(), command.sites.end(), id) != command.sites.end()) {
      ids.push_back(id);
    }
  }
  return ids;
}

// The fifth column of a several-sites listing: a built-in site's number, the
// caption of a site of the user's.
std::string SiteColumn(const search::SiteCatalog& catalog, const search::SearchOutcome& outcome) {
  const search::SiteProgram* site = catalog.Find(outcome.site);
  if (site != nullptr && !site->definition().built_in) return outcome.caption;
  const std::optional<search::Source> source = search::SourceOfSite(outcome.site);
  if (source && search::IsResourceSite(*source)) return std::to_string(search::SiteNumber(*source));
  return outcome.caption;
}

// film and cloud: every site asked at once, the outcomes printed in the
// order asked once all are in.
int SearchSites(search::SearchService& service, RunWait& wait, const Command& command,
                std::vector<search::SearchRequest> requests) {
  const std::size_t count = requests.size();
  std::vector<std::string> order;
  for (const search::SearchRequest& request : requests) {
    order.push_back(search::RequestedSite(request));
  }
  // Filled on the pool's threads, one handler call at a time, read once the
  // run is done.
  auto outcomes = std::make_shared<std::vector<search::SearchOutcome>>();
  auto run = service.Search(
      std::move(requests),
      [outcomes](search::SearchOutcome outcome) { outcomes->push_back(std::move(outcome)); },
      wait.OnDone());
  if (const int signal = wait.Wait(*run); signal != 0) return 128 + signal;

  std::vector<search::SearchOutcome> sorted;
  for (const std::string& id : order) {
    const auto found = std::find_if(outcomes->begin(), outcomes->end(),
                                    [&](const search::SearchOutcome& o) { return o.site == id; });
    if (found != outcomes->end()) sorted.push_back(std::move(*found));
  }
  const auto catalog = service.sites();
  // Several sites: each row names its site in a fifth column.
  const bool several = count > 1;
  bool answered = false;
  for (const search::SearchOutcome& outcome : sorted) {
    std::cout << (command.json
                      ? FormatJson(outcome)
                      : FormatRows(outcome.rows, several ? SiteColumn(*catalog, outcome) : ""));
    std::cerr << search::StatusLine(outcome) << "\n";
    if (!command.json && outcome.truncated()) std::cerr << TruncatedLine(outcome) << "\n";
    answered = answered || outcome.request.answered();
  }
  std::cout.flush();
  return answered ? 0 : kNoResponse;
}

int Run(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<Command> command = ParseCommandLine(args, error);
  if (!command) return UsageError(error);
  if (command->kind == Command::kHelp) {
    std::cout << kUsage;
    return 0;
  }
  if (command->kind == Command::kVersion) {
    std::cout << kVersion;
    return 0;
  }
  // The files named are checked alone: the user's folder is not what is asked about.
  if (command->kind == Command::kSitesCheck) return CheckSites(command->files, std::cerr);

  // A bad file of the user's is reported and left out; the rest load.
  std::vector<std::string> site_errors;
  const std::shared_ptr<const search::SiteCatalog> catalog =
      search::SiteCatalog::Load(search::UserDefinitionsFolder(), &site_errors);
  for (const std::string& message : site_errors) std::cerr << "vellox-search: " << message << "\n";
  if (command->kind == Command::kSitesList) return ListSites(*catalog, command->json, std::cout);
  if (command->kind == Command::kSitesShow) {
    return ShowSite(*catalog, command->text, std::cout, std::cerr);
  }

  search::SiteRoots roots = search::BuiltInSiteRoots();
  // --roots stands in for the user's own roots file. Either may give the
  // addresses the user's sites name.
  const std::vector<std::string> more_names = catalog->ExtraAddressNames();
  if (command->roots_file ? !search::LoadRootsFile(*command->roots_file, roots, error, more_names)
                          : !search::LoadUserRoots(roots, error, more_names)) {
    return UsageError(error);
  }
  const search::SiteSearchLimits limits;
  if (command->kind == Command::kSitesTest) {
    return TestSite(*catalog, roots, limits, command->text, command->page_file, command->json,
                    std::cout, std::cerr);
  }

  const http::OpenedCookieStore opened =
      command->cookies_file
          ? http::OpenCookieStore(*command->cookies_file, http::StoreFile::kNamedByUser)
          : http::OpenCookieStore(http::DefaultCookieStorePath(), http::StoreFile::kDefault);
  if (!opened.message.empty()) std::cerr << "vellox-search: " << opened.message << "\n";
  if (!opened.store) return kUsageError;

  // Made before the service's first thread, which keeps its signal mask.
  std::optional<RunWait> wait;
  if (command->kind != Command::kServe) wait.emplace();
  search::SearchService::Options options;
  options.limits = limits;
  if (const std::optional<std::string> state = platform::XdgStateHome()) {
    options.health_path = *state + "/vellox/sites.json";
  }
  search::SearchService service(catalog, std::move(roots),
                                {*opened.store, platform::DefaultRequestEngine()}, options);
  // The sites switched off in the window's site manager stay out of `--site
  // all` and the Torznab server's indexers; a site named on its own is asked.
  search::SiteSwitches switches(search::SiteSwitches::DefaultPath());
  switches.Load();
  search::ApplySiteSwitches(service, switches);
  const std::string& text = command->text;

  switch (command->kind) {
    case Command::kFilm:
    case Command::kResolveFilm: {
      const std::optional<std::vector<std::string>> sites =
          FilmSites(*command, *catalog, service, error);
      if (!sites) return UsageError(error);
      if (command->kind == Command::kResolveFilm) {
        return Resolve(service, *wait, sites->front(), text, std::cout, std::cerr);
      }
      std::vector<search::SearchRequest> requests;
      for (const std::string& id : *sites) {
        search::SearchRequest& request = requests.emplace_back();
        request.source = search::SourceOfSite(id).value_or(search::Source::kSite1);
        request.site = id;
        request.keyword = text::Trim(text);
        request.page_counter = command->page;
      }
      return SearchSites(service, *wait, *command, std::move(requests));
    }
    case Command::kCloud: {
      search::SearchRequest request;
      request.source =
          command->mode == 1 ? search::Source::kProfessional : search::Source::kComprehensive;
      request.keyword = text::Trim(text);
      request.page_counter = command->page;
      return SearchSites(service, *wait, *command, {request});
    }
    case Command::kResolveCloud:
      return Resolve(service, *wait, command->mode == 1 ? "pro" : "web", text, std::cout,
                     std::cerr);
    case Command::kServe: return RunServe(command->serve_args, service, std::cout, std::cerr);
    default: return kUsageError;
  }
}

}  // namespace
}  // namespace vellox::cli

int main(int argc, char** argv) {
  return vellox::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
