#pragma once
// The cookie store that the request operations read and write around every
// request, in place of the system's own store. One store may be shared by every
// thread of a process and by several processes (the window and the command
// line): all methods are safe to call from any thread.
//
// Cookies are parsed and matched by RFC 6265 (cookie_rules.h): Expires, Max-Age, Domain, Path,
// Secure and HttpOnly attributes; domain- and path-matching on read; expiry.
// Cookies with an expiry persist; cookies without one live for the process.
// A Domain attribute that names a public suffix other than the host itself
// ("co.uk") is refused. A domain keeps at most kMaxCookiesPerDomain cookies
// (the earliest created go first) and the store at most kMaxCookies (the
// least recently set or sent go first, whatever their domain), lasting and
// session ones together; a cookie whose name and value exceed 4096 bytes is
// ignored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::http {

class CookieStore {
 public:
  virtual ~CookieStore() = default;

  // Every cookie the store holds for `url` (an http:// or https:// address), as
  // "a=1; b=2" without a final separator; nullopt when there is none.
  virtual std::optional<std::string> CookiesFor(std::string_view url) = 0;

  // Stores the cookies of one response from `url`, each a Set-Cookie value as
  // sent ("a=1; path=/; expires=..."), in their order: a later one replaces an
  // earlier one of its name, domain and path. One step, in time linear in
  // their number. Returns how many were taken (not refused by the rules), 0
  // when they could not be kept.
  virtual size_t SetCookies(std::string_view url, const std::vector<std::string>& lines) = 0;

  // Stores one cookie received from `url`. `data` is the value, optionally
  // followed by attributes ("1; path=/; expires=..."). False when refused.
  bool SetCookie(std::string_view url, std::string_view name, std::string_view data) {
    // Handed a line split at its first "=": put together again, so that one
    // parser sees every cookie as it was sent. A nameless cookie keeps its "=":
    // "==x" is the value "=x", not a cookie named "=x".
    return SetCookies(url, {std::string(name) + "=" + std::string(data)}) == 1;
  }
};

// What a store takes for now, in Unix seconds: the system clock unless a test
// passes its own to move time on.
using CookieClock = std::function<int64_t()>;

// The per-user store: $XDG_DATA_HOME/vellox/cookies.sqlite (or
// ~/.local/share/vellox/cookies.sqlite). Empty when there is no place for it
// (HOME unset and XDG_DATA_HOME not an absolute path): OpenCookieStore then
// keeps the default store's cookies in memory, and writes nothing anywhere.
std::string DefaultCookieStorePath();

// Whose choice the store's file is, which decides what happens when it cannot
// be used.
enum class StoreFile {
  kNamedByUser,  // --cookies FILE: a file that cannot be used is refused
  kDefault,      // DefaultCookieStorePath(): the run goes on with cookies in memory
};

struct OpenedCookieStore {
  std::unique_ptr<CookieStore> store;  // null when a file named by the user is refused
  // For the user, once: why the file is refused, or a warning (a read-only
  // file, a default store kept in memory). Empty when all is well.
  std::string message;
};

// A store whose lasting cookies are kept in the SQLite file at `path`
// (platform/sqlite_cookie_store.h says which files are taken; a missing one is
// created with mode 0600). A file that can be read but not written gives its
// cookies, and what would be written to it is kept in memory for the process.
OpenedCookieStore OpenCookieStore(const std::string& path, StoreFile file, CookieClock clock = {});

// A store that keeps everything in memory, for tests and fallbacks.
std::unique_ptr<CookieStore> NewMemoryCookieStore(CookieClock clock = {});

}  // namespace vellox::http
