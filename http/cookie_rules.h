#pragma once
// The cookie rules of RFC 6265 (with the safer parts of its revision, 6265bis):
// parsing a Set-Cookie line received from an address, and choosing and
// ordering the cookies that go back to an address. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::http {

// What a store keeps for one domain (RFC 6265 6.1 asks for at least 50;
// Chromium and Firefox keep 180): beyond it the earliest created go first.
inline constexpr size_t kMaxCookiesPerDomain = 180;
// What a store keeps in all (RFC 6265 6.1 asks for at least 3000): beyond it
// the least recently used go first, whatever their domain.
inline constexpr size_t kMaxCookies = 3000;
// A cookie's last use is brought up to date when it is set, and when it is
// sent at least this long after the last update: so that a read is not a
// write on every request.
inline constexpr int64_t kLastAccessUpdateSeconds = 60;
// The most cookies one request carries, even when more match.
inline constexpr size_t kMaxCookiesPerRequest = 180;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading "."
  std::string path;
  bool persistent = false;
  int64_t expiry = 0;  // Unix seconds; meaningful when persistent
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  int64_t creation = 0;     // microseconds; orders cookies of equal path length
  int64_t last_access = 0;  // Unix seconds: when it was last set or sent

  bool ExpiredAt(int64_t now) const { return persistent && expiry <= now; }
};

// The parts of an address that cookies care about.
struct CookieUrl {
  std::string host;  // lower case, without port
  std::string path;  // "/" when empty
  bool secure = false;
};
std::optional<CookieUrl> ParseCookieUrl(std::string_view url);

// RFC 6265 5.2 and 5.3 for one Set-Cookie value received from `from`. nullopt
// when the cookie is to be ignored; an expired cookie is returned (it deletes
// its namesake).
std::optional<Cookie> ParseSetCookie(const CookieUrl& from, std::string_view line, int64_t now);

// `host` followed by each parent domain ("a.b.c", "b.c", "c"); the host alone
// for an IP address. The domains under which cookies for `host` may be kept.
std::vector<std::string> DomainCandidates(const std::string& host);

bool DomainMatch(const std::string& host, const std::string& domain);
bool PathMatch(const std::string& request_path, const std::string& cookie_path);
// RFC 6265 5.4: whether `cookie` goes back to `to` at `now`.
bool CookieMatches(const Cookie& cookie, const CookieUrl& to, int64_t now);
// The Cookie header value of `cookies`: longest path first, then oldest first;
// each name once and at most kMaxCookiesPerRequest cookies.
std::string SerializeCookies(std::vector<Cookie> cookies);

}  // namespace vellox::http
