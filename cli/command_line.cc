#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vellox::cli {

const char kUsage[] =
    "usage: vellox-search [OPTIONS] film --site SITES [--page P] [--] KEYWORD\n"
    "       vellox-search [OPTIONS] cloud (--pro | --all) [--page P] [--] KEYWORD\n"
    "       vellox-search [OPTIONS] resolve-film --site N [--] LINK\n"
    "       vellox-search [OPTIONS] resolve-cloud (--pro | --all) [--] LINK\n"
    "       vellox-search [--roots FILE] serve [--listen HOST:PORT] [--api-key KEY]\n"
    "\n"
    "OPTIONS\n"
    "  --roots FILE    use the addresses in FILE instead of the built-in ones\n"
    "  --cookies FILE  use FILE as the cookie store instead of the user's store\n"
    "  --json          film, cloud: one JSON object on one line instead of rows\n"
    "  --help          usage on stdout, exit 0\n"
    "  --version       \"vellox-search 1.1\" on stdout, exit 0\n"
    "\n"
    "SITES: a site number 1..6, a comma list of distinct numbers (1,3,5) or all;\n"
    "several sites are asked at the same time.\n"
    "\n"
    "film, cloud: one line per result row, columns 0..3 (number, title, size, link)\n"
    "joined by TAB, in UTF-8; with several sites a fifth column, the site number, and\n"
    "the rows grouped by site in ascending order. One status line per site goes to\n"
    "stderr.\n"
    "resolve-film, resolve-cloud: the text a double-click would copy or the address\n"
    "it would open.\n"
    "serve: answers the Torznab API (Jackett's layout) for the resource sites until\n"
    "SIGINT or SIGTERM; see 'vellox-search serve --help'.\n"
    "\n"
    "JSON (--json): one object per site and line, sites in ascending order, keys:\n"
    "  source       the site: 资源站1..资源站6, 专业搜索 (--pro) or 综合搜索 (--all)\n"
    "  status       ok, http-error, unreachable, timeout or refused\n"
    "  http_status  the HTTP status of the final response, or null when none came\n"
    "  root         the root (mirror) that answered, or the last one asked\n"
    "  elapsed_ms   the time the request took, in milliseconds\n"
    "  rows         the result rows, each an object with the keys number, title,\n"
    "               size and link (columns 0..3)\n"
    "  final_url    the address of the last request made, redirects followed\n"
    "\n"
    "ENVIRONMENT\n"
    "  http_proxy, https_proxy, all_proxy, no_proxy\n"
    "                  proxies, as libcurl reads them (also HTTPS_PROXY, ALL_PROXY,\n"
    "                  NO_PROXY; http_proxy in lower case only)\n"
    "  SSL_CERT_FILE, SSL_CERT_DIR\n"
    "                  a private CA to verify https:// sites against, a PEM file or\n"
    "                  a hashed directory; otherwise the system's trust store\n"
    "\n"
    "EXIT STATUS\n"
    "  0  a site answered (film, cloud), or the link was resolved\n"
    "  1  resolve: the page held no link, or the link is not supported\n"
    "  2  usage error; nothing was requested\n"
    "  3  no site gave a response: unreachable, timed out or refused\n";

const char kVersion[] = "vellox-search 1.1\n";

namespace {

std::optional<int> Integer(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// SITES: one number 1..6, a comma list of distinct ones, or "all"; in
// ascending order.
std::optional<std::vector<int>> SiteNumbers(const std::string& text, std::string& error) {
  if (text == "all") return std::vector<int>{1, 2, 3, 4, 5, 6};
  std::vector<int> numbers;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma - start);
    const std::optional<int> number = Integer(piece);
    if (!number) {
      error = "--site needs a number, a comma list of numbers or all, not '" + text + "'";
      return std::nullopt;
    }
    if (*number < 1 || *number > 6) {
      error = "--site must be 1 to 6, not " + std::to_string(*number);
      return std::nullopt;
    }
    if (std::find(numbers.begin(), numbers.end(), *number) != numbers.end()) {
      error = "--site names site " + std::to_string(*number) + " twice";
      return std::nullopt;
    }
    numbers.push_back(*number);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

std::optional<Command> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Command command;
  std::optional<std::string> verb;
  std::optional<std::string> operand;
  std::optional<std::string> sites;
  std::optional<int> page;
  int mode = 0;
  bool options_done = false;

  const auto fail = [&](std::string message) {
    error = std::move(message);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (!verb && arg == "serve") {
        command.kind = Command::kServe;
        command.serve_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
        return command;
      }
      if (!verb) {
        verb = arg;
      } else if (!operand) {
        operand = arg;
      } else {
        return fail("unexpected argument '" + arg + "'");
      }
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help") {
      command.kind = Command::kHelp;
      return command;
    }
    if (arg == "--version") {
      command.kind = Command::kVersion;
      return command;
    }
    if (arg == "--json") {
      command.json = true;
      continue;
    }
    if (arg == "--pro" || arg == "--all") {
      const int chosen = arg == "--pro" ? 1 : 2;
      if (mode != 0 && mode != chosen) return fail("--pro and --all exclude each other");
      mode = chosen;
      continue;
    }
    if (arg == "--roots" || arg == "--cookies" || arg == "--site" || arg == "--page") {
      if (i + 1 >= args.size()) return fail(arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--roots") {
        command.roots_file = value;
      } else if (arg == "--cookies") {
        command.cookies_file = value;
      } else if (arg == "--site") {
        sites = value;
      } else {
        page = Integer(value);
        if (!page) return fail(arg + " needs a number, not '" + value + "'");
      }
      continue;
    }
    return fail("unknown option '" + arg + "'");
  }

  if (!verb) return fail("no command given");
  if (*verb == "film" || *verb == "resolve-film") {
    command.kind = *verb == "film" ? Command::kFilm : Command::kResolveFilm;
    if (!sites) return fail(*verb + " needs --site N");
    std::string site_error;
    const std::optional<std::vector<int>> numbers = SiteNumbers(*sites, site_error);
    if (!numbers) return fail(site_error);
    if (command.kind == Command::kResolveFilm && numbers->size() != 1) {
      return fail("resolve-film takes one --site N, not '" + *sites + "'");
    }
    if (mode != 0) return fail(*verb + " takes no --pro or --all");
    command.sites = *numbers;
    command.site = numbers->front();
  } else if (*verb == "cloud" || *verb == "resolve-cloud") {
    command.kind = *verb == "cloud" ? Command::kCloud : Command::kResolveCloud;
    if (mode == 0) return fail(*verb + " needs --pro or --all");
    if (sites) return fail(*verb + " takes no --site");
    command.mode = mode;
  } else {
    return fail("unknown command '" + *verb + "'");
  }
  const bool resolve =
      command.kind == Command::kResolveFilm || command.kind == Command::kResolveCloud;
  if (page) {
    if (resolve) return fail(*verb + " takes no --page");
    if (*page < 0) return fail("--page must not be negative");
    command.page = *page;
  }
  if (!operand) return fail(*verb + (resolve ? " needs a LINK" : " needs a KEYWORD"));
  if (resolve && std::any_of(operand->begin(), operand->end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      })) {
    // A link never holds one; it could only inject request headers or
    // terminal sequences.
    return fail("LINK holds a control character");
  }
  command.text = *operand;
  return command;
}

}  // namespace vellox::cli
