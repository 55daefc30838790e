#pragma once
// The command line of vellox-search, parsed into one request. Pure: nothing is
// read or fetched here.

#include <optional>
#include <string>
#include <vector>

namespace vellox::cli {

extern const char kUsage[];
extern const char kVersion[];

struct Command {
  enum Kind { kHelp, kVersion, kFilm, kCloud, kResolveFilm, kResolveCloud, kServe };
  Kind kind = kHelp;
  int site = 0;            // resolve-film: 1..6; film: the first of `sites`
  std::vector<int> sites;  // film: 1..6, ascending, distinct
  int mode = 0;            // cloud, resolve-cloud: 1 (--pro) or 2 (--all)
  int page = 0;            // film, cloud: the tab's zero-based page counter
  std::string text;        // KEYWORD or LINK, UTF-8
  std::optional<std::string> roots_file;
  std::optional<std::string> cookies_file;
  bool json = false;  // film, cloud: the outcome as JSON
  // serve: every argument after the word, parsed by cli/serve_command.h.
  std::vector<std::string> serve_args;
};

// The command, or nullopt with `error` set to a one-line usage error.
std::optional<Command> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

}  // namespace vellox::cli
