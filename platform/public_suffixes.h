#pragma once
// Our layer over libpsl: whether a domain is a public suffix ("com", "co.uk",
// "github.io"), under which anyone may register a name, so that no cookie may
// name it as its domain (RFC 6265 5.3 step 5). The list is the newest one the
// system holds (the publicsuffix package's), else the one built into libpsl,
// as curl takes it; it is loaded once, on first use. Any thread.

#include <string_view>

namespace vellox::platform {

// `domain` in lower case, without a leading or trailing dot; a name in
// Unicode as UTF-8 or in its ASCII form ("xn--..."). A label no list names
// counts as a top-level domain (the list's "*" rule); so without any list, a
// single label is a public suffix and nothing else.
bool IsPublicSuffix(std::string_view domain);

}  // namespace vellox::platform
