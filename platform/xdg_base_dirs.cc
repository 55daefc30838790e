#include "platform/xdg_base_dirs.h"

#include <cstdlib>

namespace vellox::platform {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// `variable` when it names an absolute path (the convention ignores any
// other), else `fallback` under an absolute home directory, else none.
std::optional<std::string> BaseDirectory(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); IsAbsolute(value)) return value;
  if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
    return std::string(home) + "/" + fallback;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> XdgDataHome() { return BaseDirectory("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> XdgConfigHome() { return BaseDirectory("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> XdgStateHome() {
  return BaseDirectory("XDG_STATE_HOME", ".local/state");
}

}  // namespace vellox::platform
