#pragma once
// Where a user's files go by the XDG Base Directory convention: data (the
// cookie store) and configuration (the user's roots file). Reads the
// environment; any thread.

#include <string>

namespace vellox::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::string XdgDataHome();
// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::string XdgConfigHome();

}  // namespace vellox::platform
