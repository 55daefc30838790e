/*
 * Resolves a single row built from the link through the service, waits on RunWait, and maps the
 * Resolution it gets to output and an exit code.
 */
#include "cli/resolve_commands.h"

#include <memory>
#include <optional>

namespace vellox::cli {

int Resolve(search::SearchService& service, RunWait& wait, const std::string& site,
            const std::string& link, std::ostream& out, std::ostream& err) {
  search::ResultRow row;
  row.link = link;
  // Written on a pool thread, read once the run is done.
  auto resolved = std::make_shared<std::optional<search::Resolution>>();
  auto run = service.Resolve(
      {{site, std::move(row)}},
      [resolved](std::size_t, search::Resolution resolution) { *resolved = std::move(resolution); },
      wait.OnDone());
  if (const int signal = wait.Wait(*run); signal != 0) return 128 + signal;
  if (!*resolved) return 1;
  const search::Resolution& resolution = **resolved;
  if (resolution.action != search::Resolution::Action::kShow) {
    out << resolution.text << "\n";
    return 0;
  }
  err << resolution.text << "\n";
  // 3 only when a fetch was made and got no answer; any other shown message, or no resolution at
  // all, gives 1.
  return resolution.fetch && !resolution.fetch->answered() ? 3 : 1;
}

}  // namespace vellox::cli
