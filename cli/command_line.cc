/*
 * Turns the program's argument vector into one Command, or into an error message and an empty
 * optional. ParseCommandLine scans the arguments once: it collects options, keeps the other
 * arguments as words, and returns early for serve, --help and --version. It then dispatches on the
 * first word. ParseSites checks the sites sub-commands, and SiteList turns a --site value into
 * site ids. kUsage and kVersion are the texts printed for --help and --version.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vellox::cli {

const char kUsage[] =
    "usage: vellox-search [OPTIONS] film --site SITES [--page P] [--] KEYWORD\n"
    "       vellox-search [OPTIONS] cloud (--pro | --all) [--page P] [--] KEYWORD\n"
    "       vellox-search [OPTIONS] resolve-film --site SITE [--] LINK\n"
    "       vellox-search [OPTIONS] resolve-cloud (--pro | --all) [--] LINK\n"
    "       vellox-search [--roots FILE] serve [--listen HOST:PORT] [--api-key KEY]\n"
    "       vellox-search [--json] sites\n"
    "       vellox-search sites show ID\n"
    "       vellox-search sites check FILE...\n"
    "       vellox-search [--roots FILE] [--json] sites test ID --page FILE\n"
    "\n"
    "OPTIONS\n"
    "  --roots FILE    use the addresses in FILE instead of the built-in ones\n"
    "  --cookies FILE  use FILE as the cookie store instead of the user's store\n"
    "  --json          film, cloud, sites test: one JSON object per site and line\n"
    "                  instead of rows; sites: one JSON object per site and line\n"
    "  --help          usage on stdout, exit 0\n"
    "  --version       \"vellox-search 1.1\" on stdout, exit 0\n"
    "\n"
    "SITE: a resource site, by its number 1..6 or its id (site1..site6, or one of\n"
    "your own: see 'vellox-search sites'). SITES: a SITE, a comma list of distinct\n"
    "ones (1,3,site7) or all, every resource site (the built-in ones and your own)\n"
    "but those switched off in the window's site manager; several sites are asked\n"
    "at the same time.\n"
    "\n"
    "film, cloud: one line per result row, columns 0..3 (number, title, size, link)\n"
    "joined by TAB, in UTF-8; with several sites a fifth column, the site number (a\n"
    "site of your own: its caption), and the rows grouped by site, the built-in ones\n"
    "in ascending order, then your own. One status line per site goes to stderr, and\n"
    "\"结果过多，只列出前 N 条\" after it when the site's page held more rows than the N\n"
    "listed (at most 10000) or was too long to read whole.\n"
    "resolve-film, resolve-cloud: the text a double-click would copy or the address\n"
    "it would open.\n"
    "serve: answers the Torznab API (Jackett's layout) for the resource sites until\n"
    "SIGINT or SIGTERM; see 'vellox-search serve --help'.\n"
    "sites: one line per site the program knows, in the window's order: id, caption,\n"
    "kind (resource or cloud), origin (built-in or user) and file (a built-in\n"
    "site's file name, or the path of your file), joined by TAB.\n"
    "sites show ID: the site's definition, as its file holds it.\n"
    "sites check FILE...: checks site definition files; prints nothing for a good\n"
    "one and FILE:LINE: reason on stderr for a bad one.\n"
    "sites test ID --page FILE: the rows the site's definition cuts out of the saved\n"
    "page FILE, printed as film prints them; nothing is fetched.\n"
    "Your own sites are the definition files in $XDG_DATA_HOME/vellox/sites.\n"
    "\n"
    "JSON (--json): one object per site and line, sites in the order above, keys:\n"
    "  source       the site's caption: 资源站1..资源站6, 专业搜索 (--pro), 综合搜索\n"
    "               (--all), or the caption of a site of your own\n"
    "  status       ok, http-error, unreachable, timeout or refused\n"
    "  http_status  the HTTP status of the final response, or null when none came\n"
    "  root         the root (mirror) that answered, or the last one asked\n"
    "  elapsed_ms   the time the request took, in milliseconds\n"
    "  rows         the result rows, each an object with the keys number, title,\n"
    "               size and link (columns 0..3)\n"
    "  final_url    the address of the last request made, redirects followed\n"
    "  truncated    true when the rows are fewer than the page held (more than\n"
    "               10000, or a page too long to read whole); absent otherwise\n"
    "sites --json, one object per site, keys: id, caption, kind, origin, file.\n"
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
    "  0  a site answered (film, cloud), or the link was resolved; sites: done,\n"
    "     sites check: every file is good\n"
    "  1  resolve: the page held no link, or the link is not supported\n"
    "  2  usage error; nothing was requested; sites check: a file is bad\n"
    "  3  no site gave a response: unreachable, timed out or refused\n"
    "  130  interrupted (SIGINT) while asking the sites; the requests were stopped\n";

const char kVersion[] = "vellox-search 1.1\n";

namespace {

// The whole text must be a decimal int. A leading '+', trailing text ("3x" stops at 'x'), an empty
// string or a value outside int's range gives nullopt. A leading '-' is accepted, so "-1" parses
// as -1.
std::optional<int> Integer(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A definition id as a definition may give it: lower-case ASCII letters,
// digits and "-", not "-" first, at most 32 bytes.
bool IsSiteId(std::string_view text) {
  if (text.empty() || text.size() > 32 || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// SITES: one site (a number 1..6 or an id), a comma list of distinct ones,
// or "all" (then an empty list and `all`). Numbers become their ids.
std::optional<std::vector<std::string>> SiteList(const std::string& text, bool& all,
                                                 std::string& error) {
  // Only the exact word "all" selects every site. In "all,1" the piece "all" is refused below, and
  // the whole value is reported as unknown.
  all = text == "all";
  if (all) return std::vector<std::string>{};
  std::vector<std::string> ids;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // When no comma follows, comma - start with npos takes the rest of the text. An empty piece,
    // as in "1,,2" or a trailing "1,", fails both tests below and is reported as unknown.
    const std::string piece = text.substr(start, comma - start);
    std::string id;
    if (const std::optional<int> number = Integer(piece)) {
      // from_chars reads leading zeros, so "03" becomes site3 and "07" is rejected here as 7.
      if (*number < 1 || *number > 6) {
        error = "--site must be 1 to 6, not " + std::to_string(*number);
        return std::nullopt;
      }
      id = "site" + std::to_string(*number);
    } else if (IsSiteId(piece) && piece != "all") {
      id = piece;
    } else {
      // The message quotes the whole --site value, not just the piece that failed.
      error = UnknownSiteError(text);
      return std::nullopt;
    }
    // Numbers and ids can name the same site. For "1,site1" both become "site1", so the second one
    // is caught here.
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      // Only site1..site6 are worded as a number, so "1,site1" reports "site 1 twice". Any other
      // id is quoted, as in "'foo' twice".
      const bool numbered =
          id.size() == 5 && id.compare(0, 4, "site") == 0 && id[4] >= '1' && id[4] <= '6';
      error = "--site names " + (numbered ? "site " + id.substr(4) : "'" + id + "'") + " twice";
      return std::nullopt;
    }
    ids.push_back(std::move(id));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// `sites`, `sites show ID`, `sites check FILE...`, `sites test ID --page FILE`.
std::optional<Command> ParseSites(Command& command, const std::vector<std::string>& words,
                                  const std::optional<std::string>& sites,
                                  const std::optional<std::string>& page, int mode,
                                  std::string& error) {
  const auto fail = [&](std::string message) {
    error = std::move(message);
    return std::nullopt;
  };
  const std::string sub = words.size() > 1 ? words[1] : std::string();
  // The sub-command as the user typed it, used as the subject of every error message below.
  const std::string named = words.size() > 1 ? "sites " + sub : std::string("sites");
  // --site and --pro/--all are refused before the sub-command is checked. So "sites bogus --pro"
  // reports the --pro error, not the unknown command.
  if (sites) return fail(named + " takes no --site");
  if (mode != 0) return fail(named + " takes no --pro or --all");
  if (words.size() == 1) {
    command.kind = Command::kSitesList;
  } else if (sub == "show" || sub == "test") {
    command.kind = sub == "show" ? Command::kSitesShow : Command::kSitesTest;
    // show and test take exactly one operand, the ID. Any further word is rejected by name.
    if (words.size() < 3) return fail(named + " needs an ID");
    if (words.size() > 3) return fail("unexpected argument '" + words[3] + "'");
    command.text = words[2];
  } else if (sub == "check") {
    command.kind = Command::kSitesCheck;
    if (words.size() < 3) return fail("sites check needs a FILE");
    // Every word after "check" is a file, and at least one is required.
    command.files.assign(words.begin() + 2, words.end());
  } else {
    return fail("unknown sites command '" + sub + "' (show, check or test)");
  }
  // For sites test, --page is a file path. For film and cloud it is a page number, checked in
  // ParseCommandLine.
  if (command.kind == Command::kSitesTest) {
    if (!page) return fail("sites test needs --page FILE");
    command.page_file = *page;
  } else if (page) {
    return fail(named + " takes no --page");
  }
  // --json is accepted only by the plain list and by test. show prints the definition as stored,
  // and check reports on stderr.
  if (command.json &&
      (command.kind == Command::kSitesShow || command.kind == Command::kSitesCheck)) {
    return fail(named + " takes no --json");
  }
  return command;
}

}  // namespace

std::string UnknownSiteError(const std::string& value) {
  return "--site needs a number, a site id, a comma list of them or all, not '" + value + "'";
}

std::optional<Command> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Command command;
  std::vector<std::string> words;  // the command and its operands
  std::optional<std::string> sites;
  std::optional<std::string> page;
  int mode = 0;
  bool options_done = false;

  const auto fail = [&](std::string message) {
    error = std::move(message);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a word, not an option, because an option needs at least two characters. After
    // "--" every argument is a word, even one that starts with '-'.
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      // serve is recognised only as the first word. Options before it, such as --roots, are parsed
      // into the command. Everything after it is handed on unparsed in serve_args.
      if (words.empty() && arg == "serve") {
        command.kind = Command::kServe;
        command.serve_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
        return command;
      }
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // --help and --version return at once, so later arguments are never checked. For example,
    // "--help --bogus" still prints the usage.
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
      // 1 means --pro and 2 means --all. Repeating the same flag is allowed; mixing the two is an
      // error.
      const int chosen = arg == "--pro" ? 1 : 2;
      if (mode != 0 && mode != chosen) return fail("--pro and --all exclude each other");
      mode = chosen;
      continue;
    }
    if (arg == "--roots" || arg == "--cookies" || arg == "--site" || arg == "--page") {
      // The next argument is always taken as the value, even if it starts with '-'. For example,
      // "--site --json" sets the sites to "--json". A repeated option keeps its last value.
      if (i + 1 >= args.size()) return fail(arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--roots") {
        command.roots_file = value;
      } else if (arg == "--cookies") {
        command.cookies_file = value;
      } else if (arg == "--site") {
        sites = value;
      } else {
        page = value;
      }
      continue;
    }
    return fail("unknown option '" + arg + "'");
  }

  if (words.empty()) return fail("no command given");
  const std::string verb = words[0];
  // The sites sub-commands check their own words and options. They also accept --json, --roots and
  // --cookies, which are already stored in command.
  if (verb == "sites") return ParseSites(command, words, sites, page, mode, error);
  // One operand at most: the keyword or the link.
  if (words.size() > 2 &&
      (verb == "film" || verb == "resolve-film" || verb == "cloud" || verb == "resolve-cloud")) {
    return fail("unexpected argument '" + words[2] + "'");
  }
  if (verb == "film" || verb == "resolve-film") {
    command.kind = verb == "film" ? Command::kFilm : Command::kResolveFilm;
    if (!sites) return fail(verb + " needs --site N");
    std::string site_error;
    const std::optional<std::vector<std::string>> ids =
        SiteList(*sites, command.all_sites, site_error);
    if (!ids) return fail(site_error);
    // Resolving needs exactly one site, so "all" and a comma list are both refused here after they
    // parsed correctly.
    if (command.kind == Command::kResolveFilm && (command.all_sites || ids->size() != 1)) {
      return fail("resolve-film takes one --site N, not '" + *sites + "'");
    }
    // Site errors are checked before the mode error. So "film --site 9 --pro" reports the bad site
    // first.
    if (mode != 0) return fail(verb + " takes no --pro or --all");
    command.sites = *ids;
  } else if (verb == "cloud" || verb == "resolve-cloud") {
    command.kind = verb == "cloud" ? Command::kCloud : Command::kResolveCloud;
    // For cloud commands, --pro and --all choose the search, and --site is not used.
    if (mode == 0) return fail(verb + " needs --pro or --all");
    if (sites) return fail(verb + " takes no --site");
    command.mode = mode;
  } else {
    return fail("unknown command '" + verb + "'");
  }
  const bool resolve =
      command.kind == Command::kResolveFilm || command.kind == Command::kResolveCloud;
  if (page) {
    // The number is checked before the resolve test. So "resolve-film --page x" reports a bad
    // number rather than an unwanted --page.
    const std::optional<int> number = Integer(*page);
    if (!number) return fail("--page needs a number, not '" + *page + "'");
    if (resolve) return fail(verb + " takes no --page");
    // 0 is allowed, and so is a page left unset. Only negative numbers are refused.
    if (*number < 0) return fail("--page must not be negative");
    command.page = *number;
  }
  if (words.size() < 2) return fail(verb + (resolve ? " needs a LINK" : " needs a KEYWORD"));
  const std::string& operand = words[1];
  // Only links are checked. Bytes 0x80 and above pass, so UTF-8 text in a link is kept. A keyword
  // is not checked at all.
  if (resolve && std::any_of(operand.begin(), operand.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      })) {
    // A link never holds one; it could only inject request headers or
    // terminal sequences.
    return fail("LINK holds a control character");
  }
  command.text = operand;
  return command;
}

}  // namespace vellox::cli
