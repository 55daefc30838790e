#include "cli/resolve_commands.h"

#include "search/result_activation.h"

namespace vellox::cli {

int Resolve(const search::SearchEnvironment& environment, search::Source source,
            const std::string& link, std::ostream& out, std::ostream& err) {
  const search::Resolution resolution = search::ResolveRow(source, link, environment);
  if (resolution.action != search::Resolution::Action::kShow) {
    out << resolution.text << "\n";
    return 0;
  }
  err << resolution.text << "\n";
  return resolution.fetch && !resolution.fetch->answered() ? 3 : 1;
}

}  // namespace vellox::cli
