/*
 * Turns an infohash written as 40 hex digits or 32 base32 characters into 40 lower-case hex
 * digits, and pulls such a hash out of a magnet link's query. MagnetInfohash splits the query at
 * '&', keeps exact-topic parameters whose value carries the btih prefix, and hands that value to
 * NormalInfohash. The helpers here work on ASCII bytes only and depend on no locale.
 */
#include "search/infohash.h"

#include <array>

namespace vellox::search {
namespace {

constexpr size_t kHexLength = 40;
constexpr size_t kBase32Length = 32;

// Only 'A'..'Z' change; every other byte, UTF-8 bytes included, passes through as it is.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a base32 character (RFC 4648 section 6), or -1.
int Base32Value(char c) {
  c = Lower(c);
  if (c >= 'a' && c <= 'z') return c - 'a';
  // '2'..'7' follow the 26 letters, so they map to 26..31.
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Is `name` "xt" or "xt.N", in any case?
bool IsExactTopic(std::string_view name) {
  if (!StartsWithIgnoreCase(name, "xt")) return false;
  if (name.size() == 2) return true;
  // "xt." with nothing after it, or "xt" followed by anything but '.', is no topic; a digit run of
  // any length is accepted.
  if (name[2] != '.' || name.size() == 3) return false;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> NormalInfohash(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() == kHexLength) {
    std::string hex;
    hex.reserve(kHexLength);
    for (char c : text) {
      if (!IsHexDigit(c)) return std::nullopt;
      hex.push_back(Lower(c));
    }
    return hex;
  }
  if (text.size() == kBase32Length) {
    // 32 characters of 5 bits: the 20 bytes of the hash, most significant
    // bit first.
    std::array<unsigned char, 20> bytes{};
    // buffer keeps fewer than 8 pending bits before each shift, so it never grows past 12 bits. 32
    // characters give exactly 160 bits, that is 20 bytes, so n ends at 20 and no bits are left
    // over.
    unsigned buffer = 0;
    int bits = 0;
    size_t n = 0;
    for (char c : text) {
      const int v = Base32Value(c);
      if (v < 0) return std::nullopt;
      buffer = (buffer << 5) | static_cast<unsigned>(v);
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        bytes[n++] = static_cast<unsigned char>(buffer >> bits);
        // Drops the bits just written out, e.g. 10 pending bits leave 2 after one byte.
        buffer &= (1u << bits) - 1;
      }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexLength);
    for (unsigned char b : bytes) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
  }
  return std::nullopt;
}

std::optional<std::string> MagnetInfohash(std::string_view link) {
  while (!link.empty() && IsBlank(link.front())) link.remove_prefix(1);
  if (!StartsWithIgnoreCase(link, "magnet:?")) return std::nullopt;
  // 8 is the length of "magnet:?".
  std::string_view query = link.substr(8);
  // The fragment goes before splitting, so a '&' after '#' is never read as a parameter.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    // The last parameter, with no '&' after it, empties the query and ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);

    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !IsExactTopic(param.substr(0, eq))) continue;
    std::string_view value = param.substr(eq + 1);
    if (StartsWithIgnoreCase(value, "urn:btih:")) {
      // 9 is the length of "urn:btih:", 13 below that of "urn%3Abtih%3A"; the case-blind compare
      // also takes "%3a".
      value.remove_prefix(9);
    } else if (StartsWithIgnoreCase(value, "urn%3Abtih%3A")) {
      value.remove_prefix(13);
    } else {
      continue;
    }
    // A value that is no infohash does not end the search: a later topic parameter is still tried.
    if (std::optional<std::string> hash = NormalInfohash(value)) return hash;
  }
  return std::nullopt;
}

}  // namespace vellox::search
