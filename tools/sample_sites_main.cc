// vellox-sample-sites: serves every site's markup on loopback until SIGINT or
// SIGTERM. Prints the bound port alone on the first line of stdout, so a script
// or a test that asked for --port 0 learns the ephemeral port.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "search/site_roots.h"
#include "tools/sample_sites.h"

namespace {

// Per-page and delay bounds stated here must match the checks in main and ParseDelay.
constexpr const char* kUsage =
    "usage: vellox-sample-sites [--host ADDRESS] [--port N] [--per-page N] [--delay SITE=MS ...]\n"
    "  --host ADDRESS  address to listen on (default 127.0.0.1)\n"
    "  --port N        port to listen on; 0 picks a free one (default: the built-in roots' port)\n"
    "  --per-page N    results on each full page, 1 to 100000 (default 10)\n"
    "  --delay SITE=MS answer SITE's result pages after MS milliseconds; SITE is 1..7,\n"
    "                  pro or web (may be given for several sites); site 7 is\n"
    "                  the sample of a site of the user's own, under /site7/\n";

// The port of the built-in roots, so the demo and the window agree without flags.
int BuiltInPort() {
  // Takes the port from the built-in site 1 root. atoi stops at the '/' after the port. A root
  // with no colon after the scheme falls back to 18936.
  const std::string root = vellox::search::BuiltInSiteRoots().ResourceSiteRoot1;
  const size_t scheme = root.find("://");
  const size_t colon = root.find(':', scheme == std::string::npos ? 0 : scheme + 3);
  return colon == std::string::npos ? 18936 : std::atoi(root.c_str() + colon + 1);
}

// "SITE=MS": SITE 1..7, pro or web; MS 0 to 60000.
bool ParseDelay(const std::string& text,
                std::vector<std::pair<vellox::tools::SampleSite, int>>& delays) {
  using vellox::tools::SampleSite;
  // Splits at the first '='; everything after it must be the millisecond count.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::string site = text.substr(0, equals);
  const std::string ms = text.substr(equals + 1);
  SampleSite which;
  if (site == "pro") {
    which = SampleSite::kPro;
  } else if (site == "web") {
    which = SampleSite::kWeb;
  } else if (site == "7") {
    which = SampleSite::kSite7;
  } else if (site.size() == 1 && site[0] >= '1' && site[0] <= '6') {
    // '1'..'6' map to kSite1..kSite6 because the enum starts at 1.
    which = static_cast<SampleSite>(site[0] - '0');
  } else {
    return false;
  }
  char* end = nullptr;
  const long value = std::strtol(ms.c_str(), &end, 10);
  // strtol plus the end check rejects an empty count, trailing text such as "12ms", and values
  // outside 0 .. 60000.
  if (ms.empty() || *end != '\0' || value < 0 || value > 60000) return false;
  delays.emplace_back(which, static_cast<int>(value));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = BuiltInPort();
  int per_page = 10;
  std::vector<std::pair<vellox::tools::SampleSite, int>> delays;
  // A flag that needs a value but comes last has none, so it falls through to the unknown-argument
  // error.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--delay" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (!ParseDelay(value, delays)) {
        std::fprintf(stderr, "vellox-sample-sites: bad delay '%s'\n", value.c_str());
        return 2;
      }
      continue;
    }
    if ((arg == "--host" || arg == "--port" || arg == "--per-page") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--host") {
        host = value;
        continue;
      }
      const bool is_port = arg == "--port";
      char* end = nullptr;
      const long parsed = std::strtol(value.c_str(), &end, 10);
      const long low = is_port ? 0 : 1;
      // The port allows 0, meaning ephemeral, up to 65535; the per-page count allows 1 to 100000.
      const long high = is_port ? 65535 : 100000;
      if (value.empty() || *end != '\0' || parsed < low || parsed > high) {
        // Skipping two characters prints the flag without its leading "--".
        std::fprintf(stderr, "vellox-sample-sites: bad %s '%s'\n", arg.c_str() + 2, value.c_str());
        return 2;
      }
      (is_port ? port : per_page) = static_cast<int>(parsed);
      continue;
    }
    std::fprintf(stderr, "vellox-sample-sites: unknown argument '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }

  // Blocks SIGINT and SIGTERM before the server thread exists. That thread inherits the mask, so
  // the signals stay pending for sigwait below instead of killing the process mid-request.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the listener thread inherits the mask

  vellox::tools::SampleSitesServer server(per_page);
  for (const auto& [site, delay] : delays) {
    server.SetAnswerDelay(site, std::chrono::milliseconds(delay));
  }
  if (!server.Start(host, port)) {
    std::fprintf(stderr, "vellox-sample-sites: cannot listen on %s:%d: %s\n", host.c_str(), port,
                 std::strerror(errno));
    return 1;
  }
  // Printed after a successful Start, so it is the port actually bound. The flush makes a script
  // reading the pipe see it immediately.
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  std::fprintf(stderr, "vellox-sample-sites: serving http://%s:%d/ (Ctrl-C stops)\n", host.c_str(),
               server.port());
  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM; Stop then joins the listener before main returns.
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
