// vellox-search: the command-line front end. Runs the same providers and
// double-click routines as the window, through a bridge of its own.

#include <future>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/resolve_commands.h"
#include "cli/serve_command.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/cloud_disk_search.h"
#include "search/outcome_text.h"
#include "search/resource_search.h"
#include "search/search_environment.h"
#include "search/site_roots.h"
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

// The outcomes of `requests`, in their order; asked all at the same time.
std::vector<search::SearchOutcome> SearchAll(const std::vector<search::SearchRequest>& requests,
                                             const search::SearchEnvironment& environment) {
  std::vector<std::future<search::SearchOutcome>> runs;
  for (const search::SearchRequest& request : requests) {
    const auto run = [&environment, request] {
      return search::IsResourceSite(request.source) ? search::ResourceSearch(request, environment)
                                                    : search::CloudDiskSearch(request, environment);
    };
    try {
      runs.push_back(std::async(std::launch::async, run));
    } catch (const std::system_error&) {
      runs.push_back(std::async(std::launch::deferred, run));  // no thread: one after another
    }
  }
  std::vector<search::SearchOutcome> outcomes;
  for (auto& run : runs) outcomes.push_back(run.get());
  return outcomes;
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

  search::SiteRoots roots = search::BuiltInSiteRoots();
  // --roots stands in for the user's own roots file.
  if (command->roots_file ? !search::LoadRootsFile(*command->roots_file, roots, error)
                          : !search::LoadUserRoots(roots, error)) {
    return UsageError(error);
  }
  const http::OpenedCookieStore opened =
      command->cookies_file
          ? http::OpenCookieStore(*command->cookies_file, http::StoreFile::kNamedByUser)
          : http::OpenCookieStore(http::DefaultCookieStorePath(), http::StoreFile::kDefault);
  if (!opened.message.empty()) std::cerr << "vellox-search: " << opened.message << "\n";
  if (!opened.store) return kUsageError;
  const auto& cookies = opened.store;
  const search::SearchEnvironment environment{roots, {*cookies, platform::DefaultRequestEngine()}};
  const std::string& text = command->text;

  switch (command->kind) {
    case Command::kFilm:
    case Command::kCloud: {
      const bool film = command->kind == Command::kFilm;
      std::vector<search::SearchRequest> requests;
      if (film) {
        for (int site : command->sites) {
          requests.emplace_back().source = search::ResourceSiteSource(site);
        }
      } else {
        requests.emplace_back().source =
            command->mode == 1 ? search::Source::kProfessional : search::Source::kComprehensive;
      }
      for (search::SearchRequest& request : requests) {
        request.keyword = text::Trim(text);
        request.page_counter = command->page;
      }
      const std::vector<search::SearchOutcome> outcomes = SearchAll(requests, environment);
      // Several sites: each row names its site in a fifth column.
      const bool several = outcomes.size() > 1;
      bool answered = false;
      for (const search::SearchOutcome& outcome : outcomes) {
        std::cout << (command->json ? FormatJson(outcome)
                                    : FormatRows(outcome.rows,
                                                 several ? search::SiteNumber(outcome.source) : 0));
        std::cerr << search::StatusLine(outcome) << "\n";
        answered = answered || outcome.request.answered();
      }
      return answered ? 0 : kNoResponse;
    }
    case Command::kResolveFilm:
      return Resolve(environment, search::ResourceSiteSource(command->site), text, std::cout,
                     std::cerr);
    case Command::kResolveCloud:
      return Resolve(
          environment,
          command->mode == 1 ? search::Source::kProfessional : search::Source::kComprehensive, text,
          std::cout, std::cerr);
    case Command::kServe: return RunServe(command->serve_args, environment, std::cout, std::cerr);
    default: return kUsageError;
  }
}

}  // namespace
}  // namespace vellox::cli

int main(int argc, char** argv) {
  return vellox::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
