#pragma once
// Our one address type: an absolute address parsed by libcurl's URL API
// (CURLU, RFC 3986 as curl reads it), so that the roots, the cookie rules, the
// request engine, both request operations and result activation all agree on
// what an address's scheme, host, port and path are. Plain immutable values:
// safe to copy and share between threads.
//
// Normalised on the way in: the scheme and the host in lower case (ASCII),
// and every byte a request target may not hold (outside RFC 3986's
// unreserved, sub-delims, ":", "@", "/", "?" and "%") percent-encoded in the
// path and the query with upper-case digits. Text is UTF-8, so a path "/中"
// becomes "/%E4%B8%AD", as a browser sends it (the WHATWG URL rule).

#include <optional>
#include <string>
#include <string_view>

namespace vellox::platform {

class Url {
 public:
  // nullopt unless `text` is an absolute address of a scheme with "//" and a
  // host (http, https, ftp, ...), with no control byte anywhere. Blanks in
  // the path or query are taken and encoded as "%20".
  static std::optional<Url> Parse(std::string_view text);

  // `reference` (absolute, or relative such as "/a", "b?c", "//host/x")
  // resolved against this address as RFC 3986 5.2 says; nullopt when the
  // result is no address Parse takes.
  std::optional<Url> Resolve(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }  // "http"
  const std::string& host() const { return host_; }      // "example.com", "[::1]"
  // The port named in the address, or the scheme's default (80, 443, ...).
  int port() const { return port_; }
  bool has_explicit_port() const { return explicit_port_; }
  const std::string& path() const { return path_; }    // "/" at least
  const std::string& query() const { return query_; }  // without "?"
  bool has_query() const { return has_query_; }
  bool has_credentials() const { return has_credentials_; }
  bool has_fragment() const { return has_fragment_; }

  bool is_web() const { return scheme_ == "http" || scheme_ == "https"; }
  bool secure() const { return scheme_ == "https"; }

  // "scheme://host" and ":port" when the address names one other than the
  // scheme's default.
  std::string Origin() const;
  // The request target: the path, then "?" and the query when there is one.
  std::string PathAndQuery() const;
  // The whole address without its fragment: what a request asks for.
  const std::string& str() const { return text_; }

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  int port_ = 0;
  bool explicit_port_ = false;
  std::string path_;
  std::string query_;
  bool has_query_ = false;
  bool has_credentials_ = false;
  bool has_fragment_ = false;
};

// Whether `text` is an http:// or https:// address Url::Parse takes.
bool IsWebUrl(std::string_view text);

}  // namespace vellox::platform
