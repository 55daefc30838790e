#pragma once
// Cookie text: name=value items separated by ";", as the request operations
// hand it to their callers, and the Set-Cookie lines of a response, which are
// what the store keeps (with their attributes). Pure text operations, safe on
// any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vellox::http {

// Merges `additions` over `base`. Both are rewritten: `base` becomes the merged
// text (returned as a copy), `additions` is left trimmed and ending with ";".
// Each addition replaces the one item in which its name is first found, or is
// appended. The merged text is never longer than base and additions together,
// plus one byte for each ";" in them, plus 3: the rebuild writes "; " where an
// input may have had ";" alone, and each input may gain a closing ";".
std::string MergeCookies(std::string& base, std::string& additions);

// The Cookie header value of a cookie text: each name once. A merge can leave
// a name twice (" y" is found as another name than "y"); the later item wins,
// since a merge puts what is newer after what it had. Unchanged when no name
// repeats; otherwise its items are trimmed and joined by "; " with a final ";".
std::string CookieHeaderValue(std::string_view cookieText);

// The value of each Set-Cookie header line among `header_text` (lines ending
// "\r\n", the name in any case), as sent, attributes included; a value
// without "=" is a nameless cookie's ("=value", RFC 6265 5.2).
std::vector<std::string> SetCookieLines(std::string_view header_text);

}  // namespace vellox::http
