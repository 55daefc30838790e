#pragma once
// The command line of vellox-search, parsed into one request. Pure: nothing is
// read or fetched here, and site ids are checked against the sites later.

#include <optional>
#include <string>
#include <vector>

namespace vellox::cli {

extern const char kUsage[];
extern const char kVersion[];

struct Command {
  enum Kind {
    kHelp,
    kVersion,
    kFilm,
    kCloud,
    kResolveFilm,
    kResolveCloud,
    kServe,
    kSitesList,   // sites
    kSitesShow,   // sites show ID
    kSitesCheck,  // sites check FILE...
    kSitesTest,   // sites test ID --page FILE
  };
  Kind kind = kHelp;
  // film, resolve-film: the sites --site names, in the order given, each a
  // number 1..6 written as its id ("3" as "site3") or an id as given;
  // distinct. Empty when `all_sites`.
  std::vector<std::string> sites;
  bool all_sites = false;          // film: --site all
  int mode = 0;                    // cloud, resolve-cloud: 1 (--pro) or 2 (--all)
  int page = 0;                    // film, cloud: the tab's zero-based page counter
  std::string text;                // KEYWORD or LINK, UTF-8; sites show, sites test: the ID
  std::vector<std::string> files;  // sites check: FILE...
  std::string page_file;           // sites test: --page FILE
  std::optional<std::string> roots_file;
  std::optional<std::string> cookies_file;
  bool json = false;  // film, cloud, sites, sites test: JSON instead of TSV
  // serve: every argument after the word, parsed by cli/serve_command.h.
  std::vector<std::string> serve_args;
};

// The command, or nullopt with `error` set to a one-line usage error.
std::optional<Command> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

// The usage error for a --site value that names no site: `value` as given.
std::string UnknownSiteError(const std::string& value);

}  // namespace vellox::cli
