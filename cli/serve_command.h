#pragma once
// `vellox-search serve`: its options, the API key kept in the user's
// configuration, and the run of the Torznab server until SIGINT or SIGTERM.
// Parsing is pure; RunServe owns the server and the signal wait.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_service.h"

namespace vellox::cli {

extern const char kServeUsage[];

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 9117;
  std::optional<std::string> api_key;
  bool help = false;
};

// The arguments after `serve`; nullopt with `error` set on a usage error.
std::optional<ServeOptions> ParseServeArguments(const std::vector<std::string>& args,
                                                std::string& error);

// "HOST:PORT", "[V6]:PORT": the host as getaddrinfo takes it and the port
// (0..65535; 0 picks a free one).
bool ParseListenAddress(std::string_view text, std::string& host, int& port, std::string& error);

// A secret kept in the file `path`: read when the file is there, else made of
// random bytes and written to a new file of mode 0600 (created exclusively;
// the last component is never followed as a link). `created` tells which.
// A file that others may read, or that is not a regular file, is refused.
std::optional<std::string> LoadOrCreateSecret(const std::string& path, bool& created,
                                              std::string& error);

// Runs the server over `service`'s resource sites until SIGINT or SIGTERM: 0
// then, 2 when it cannot start.
int RunServe(const std::vector<std::string>& args, search::SearchService& service,
             std::ostream& out, std::ostream& err);

}  // namespace vellox::cli
