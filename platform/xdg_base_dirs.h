#pragma once
// Where a user's files go by the XDG Base Directory convention: data (the
// cookie store, the user's site definitions), configuration (the user's roots
// file, the window's settings) and state (what the program remembers of each
// site). Reads the
// environment; any thread.
//
// Only absolute paths count: with HOME unset (or relative) and no absolute
// XDG_* variable there is no place for the user's files, and nullopt says so,
// so that nothing is read from or written to the current directory instead.

#include <optional>
#include <string>

namespace vellox::platform {

// $XDG_DATA_HOME, or $HOME/.local/share when it is unset or not absolute.
std::optional<std::string> XdgDataHome();
// $XDG_CONFIG_HOME, or $HOME/.config when it is unset or not absolute.
std::optional<std::string> XdgConfigHome();
// $XDG_STATE_HOME, or $HOME/.local/state when it is unset or not absolute.
std::optional<std::string> XdgStateHome();

}  // namespace vellox::platform
