/*
 * Parses an absolute address through a libcurl CURLU handle and turns it into a normalised value.
 * The scheme and host are lowercased, and path and query bytes outside the allowed set are
 * percent-encoded. From those parts it builds the `text_` that `str()`, `operator==` and `Resolve`
 * all rely on. `Resolve` loads that text into a fresh handle, applies the reference on top, and
 * sends the result back through `Parse`, so a resolved address passes the same checks. `Part`
 * copies each string curl returns and frees curl's copy.
 */
#include "platform/curl_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace vellox::platform {
namespace {

// Lets `UrlHandle` release the CURLU on every early return in `Parse` and `Resolve`.
struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// CURLU_ALLOW_SPACE lets blanks through, and `EncodeTargetBytes` later turns them into "%20";
// CURLU_NON_SUPPORT_SCHEME accepts schemes this libcurl does not itself support.
constexpr unsigned kSetFlags = CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;

// One part of a parsed address; nullopt when the address has none.
std::optional<std::string> Part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // A failed get, such as for a part the address lacks, and a null value both count as absent.
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

bool HoldsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

void LowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// RFC 3986: what a path or query may hold as it stands.
bool AllowedInTarget(unsigned char c) {
  // Non-ASCII bytes, the space and control bytes are always encoded, so each byte of a multi-byte
  // UTF-8 character becomes its own "%XX".
  if (c >= 0x80 || c <= 0x20 || c == 0x7f) return false;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

std::string EncodeTargetBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (AllowedInTarget(byte)) {
      out += c;
    } else {
      out += '%';
      // Example: byte 0xE4 gives 0xE4 >> 4 = 0xE, then 0xE4 & 0x0f = 4, so "%E4". Since '%' is
      // allowed, escapes already present are not encoded twice.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace

std::optional<Url> Url::Parse(std::string_view text) {
  if (text.empty() || HoldsControlByte(text)) return std::nullopt;
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string input(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), kSetFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = Part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = Part(handle.get(), CURLUPART_HOST);
  // An address whose host is missing or empty is refused.
  if (!scheme || !host || host->empty()) return std::nullopt;

  Url url;
  url.scheme_ = std::move(*scheme);
  LowerAscii(url.scheme_);
  url.host_ = std::move(*host);
  LowerAscii(url.host_);
  const std::optional<std::string> explicit_port = Part(handle.get(), CURLUPART_PORT);
  const std::optional<std::string> port =
      explicit_port ? explicit_port : Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.explicit_port_ = explicit_port.has_value();
  // When curl reports no port at all, `port_` keeps its default of 0.
  if (port) std::from_chars(port->data(), port->data() + port->size(), url.port_);
  url.path_ = EncodeTargetBytes(Part(handle.get(), CURLUPART_PATH).value_or("/"));
  // A path curl reports as empty becomes "/" as well, so `path_` is never empty.
  if (url.path_.empty()) url.path_ = "/";
  if (std::optional<std::string> query = Part(handle.get(), CURLUPART_QUERY)) {
    url.has_query_ = true;
    url.query_ = EncodeTargetBytes(*query);
  }
  const std::optional<std::string> user = Part(handle.get(), CURLUPART_USER);
  const std::optional<std::string> password = Part(handle.get(), CURLUPART_PASSWORD);
  url.has_credentials_ = user.has_value() || password.has_value();
  // The fragment is only recorded; `text_` never contains it.
  url.has_fragment_ = Part(handle.get(), CURLUPART_FRAGMENT).has_value();

  url.text_ = url.scheme_ + "://";
  if (url.has_credentials_) {
    url.text_ += user.value_or("");
    if (password) url.text_ += ":" + *password;
    url.text_ += "@";
  }
  url.text_ += url.host_;
  // The port goes in as written whenever one was named, so ":443" stays in `text_` even though
  // `Origin` drops it.
  if (url.explicit_port_) url.text_ += ":" + *explicit_port;
  url.text_ += url.PathAndQuery();
  return url;
}

std::optional<Url> Url::Resolve(std::string_view reference) const {
  if (HoldsControlByte(reference)) return std::nullopt;
  UrlHandle handle(curl_url());
  // The base is the normalised `text_`, not the text `Parse` was first given.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), kSetFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string input(reference);
  // Setting CURLUPART_URL on a handle that already holds an address resolves a relative reference
  // against that address.
  if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), kSetFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::optional<std::string> resolved = Part(handle.get(), CURLUPART_URL);
  if (!resolved) return std::nullopt;
  // Reparsing repeats the host check, lowercasing and encoding on the resolved address.
  return Parse(*resolved);
}

std::string Url::Origin() const {
  std::string origin = scheme_ + "://" + host_;
  if (explicit_port_) {
    const int default_port = scheme_ == "https" ? 443 : scheme_ == "http" ? 80 : -1;
    if (port_ != default_port) origin += ":" + std::to_string(port_);
  }
  return origin;
}

std::string Url::PathAndQuery() const { return has_query_ ? path_ + "?" + query_ : path_; }

bool IsWebUrl(std::string_view text) {
  const std::optional<Url> url = Url::Parse(text);
  return url && url->is_web();
}

}  // namespace vellox::platform
