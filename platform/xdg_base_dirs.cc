#include "platform/xdg_base_dirs.h"

#include <cstdlib>

namespace vellox::platform {
namespace {

// `variable` when it names an absolute path (the convention ignores any
// other), else `fallback` under the home directory.
std::string BaseDirectory(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/" + fallback;
}

}  // namespace

std::string XdgDataHome() { return BaseDirectory("XDG_DATA_HOME", ".local/share"); }

std::string XdgConfigHome() { return BaseDirectory("XDG_CONFIG_HOME", ".config"); }

}  // namespace vellox::platform
