// MergeCookies against its size bound and against the merge as the text
// primitives state it (each addition replaces the one item its name is first
// found in, or is appended), then the Cookie header built from its result.
// The input is "base \0 additions".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "http/cookie_handling.h"
#include "text/utf8_text.h"

namespace http = vellox::http;
namespace text = vellox::text;

namespace {

std::string ReferenceMerge(std::string base, std::string additions) {
  const std::string separator(";"), equals("=");
  base = text::Trim(base);
  additions = text::Trim(additions);
  if (!base.empty() && base.back() != ';') base += separator;
  if (!additions.empty() && additions.back() != ';') additions += separator;
  for (const std::string& piece : text::Split(additions, separator)) {
    const int at_equals = text::Find(piece, equals);
    if (at_equals == -1) continue;
    const std::string name = text::Left(piece, at_equals - 1);
    const int at = text::FindIgnoreCase(base, name);
    if (at == -1) {
      base += piece + separator;
      continue;
    }
    const int end = text::Find(base, separator, at + name.size());
    const int length = (end == -1 ? base.size() + 1 : end) - at;
    if (length > 0) base = text::Left(base, at - 1) + piece + text::MidToEnd(base, at + length);
  }
  std::string merged;
  for (const std::string& piece : text::Split(base, separator)) {
    if (text::Right(piece, 1) == equals || text::Right(piece, 8) == std::string("=deleted"))
      continue;
    merged += text::Trim(piece) + std::string("; ");
  }
  return text::Trim(merged);
}

size_t Bound(std::string_view base, std::string_view additions) {
  return base.size() + additions.size() + std::count(base.begin(), base.end(), ';') +
         std::count(additions.begin(), additions.end(), ';') + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A longer input only makes the reference merge slower.
  if (size > 16 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string base_in(input.substr(0, zero));
  const std::string additions_in(zero == std::string_view::npos ? std::string_view()
                                                                : input.substr(zero + 1));

  std::string base = base_in, additions = additions_in;
  const std::string merged = http::MergeCookies(base, additions);
  if (merged != base) abort();
  if (static_cast<size_t>(merged.size()) > Bound(base_in, additions_in)) abort();
  if (merged != ReferenceMerge(base_in, additions_in)) abort();
  std::string closed = text::Trim(additions_in);
  if (!closed.empty() && closed.back() != ';') closed += std::string(";");
  if (additions != closed) abort();

  // Merged again with the same additions, as the next response might.
  std::string again = merged, same = additions_in;
  const std::string twice = http::MergeCookies(again, same);
  if (static_cast<size_t>(twice.size()) > Bound(merged, additions_in)) abort();

  // The header names each cookie once.
  const std::string header = http::CookieHeaderValue(merged);
  if (header.size() > merged.size()) abort();
  std::set<std::string> names;
  for (const std::string& piece : text::Split(header, std::string(";"))) {
    const std::string item = text::Trim(piece);
    if (item.empty()) continue;
    const int at_equals = text::Find(item, std::string("="));
    const std::string name = text::Trim(at_equals == -1 ? item : text::Left(item, at_equals - 1));
    if (!names.insert(name).second) abort();
  }
  return 0;
}
