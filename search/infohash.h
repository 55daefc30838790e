#pragma once
// A torrent's infohash as result rows give it: in a magnet link or in a field
// of its own, as 40 hex digits or as 32 base32 characters (RFC 4648), in any
// letter case. Normalised to 40 lower-case hex digits so that both spellings
// of one torrent compare equal. Pure functions; safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vellox::search {

// `text` (blanks around it ignored) as 40 lower-case hex digits when it is a
// version-1 infohash: 40 hex digits or 32 base32 characters. Anything else
// (another length, a foreign character, a padded base32 text) is none.
std::optional<std::string> NormalInfohash(std::string_view text);

// The infohash of a magnet link: the first "xt" parameter (or "xt.1",
// "xt.2", ...) whose value is "urn:btih:" and an infohash, names and prefix in
// any case, the colons also as "%3A". None for a link that is not a magnet
// link ("magnet:?" in any case, blanks before it ignored) or names no such
// hash; a version-2 "urn:btmh:" hash is none too.
std::optional<std::string> MagnetInfohash(std::string_view link);

}  // namespace vellox::search
