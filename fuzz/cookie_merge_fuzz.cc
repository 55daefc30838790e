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

namespace http = vellox::http;
namespace text = vellox::text;
using text::LocalText;

namespace {

LocalText ReferenceMerge(LocalText base, LocalText additions) {
  const LocalText separator(";"), equals("=");
  base = text::Trim(base);
  additions = text::Trim(additions);
  if (!base.empty() && base.bytes().back() != ';') base += separator;
  if (!additions.empty() && additions.bytes().back() != ';') additions += separator;
  for (const LocalText& piece : text::Split(additions, separator)) {
    const int at_equals = text::Find(piece, equals);
    if (at_equals == -1) continue;
    const LocalText name = text::Left(piece, at_equals - 1);
    const int at = text::FindIgnoreCase(base, name);
    if (at == -1) {
      base += piece + separator;
      continue;
    }
    const int end = text::Find(base, separator, at + name.size());
    const int length = (end == -1 ? base.size() + 1 : end) - at;
    if (length > 0) base = text::Left(base, at - 1) + piece + text::MidToEnd(base, at + length);
  }
  LocalText merged;
  for (const LocalText& piece : text::Split(base, separator)) {
    if (text::Right(piece, 1) == equals || text::Right(piece, 8) == LocalText("=deleted")) continue;
    merged += text::Trim(piece) + LocalText("; ");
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
  // As LocalText holds them: up to a zero byte.
  const LocalText base_in(input.substr(0, zero));
  const LocalText additions_in(zero == std::string_view::npos ? std::string_view()
                                                              : input.substr(zero + 1));

  LocalText base = base_in, additions = additions_in;
  const LocalText merged = http::MergeCookies(base, additions);
  if (merged != base) abort();
  if (static_cast<size_t>(merged.size()) > Bound(base_in.view(), additions_in.view())) abort();
  if (merged != ReferenceMerge(base_in, additions_in)) abort();
  LocalText closed = text::Trim(additions_in);
  if (!closed.empty() && closed.bytes().back() != ';') closed += LocalText(";");
  if (additions != closed) abort();

  // Merged again with the same additions, as the next response might.
  LocalText again = merged, same = additions_in;
  const LocalText twice = http::MergeCookies(again, same);
  if (static_cast<size_t>(twice.size()) > Bound(merged.view(), additions_in.view())) abort();

  // The header names each cookie once.
  const LocalText header = http::CookieHeaderValue(merged);
  if (header.size() > merged.size()) abort();
  std::set<std::string> names;
  for (const LocalText& piece : text::Split(header, LocalText(";"))) {
    const LocalText item = text::Trim(piece);
    if (item.empty()) continue;
    const int at_equals = text::Find(item, LocalText("="));
    const LocalText name = text::Trim(at_equals == -1 ? item : text::Left(item, at_equals - 1));
    if (!names.insert(name.bytes()).second) abort();
  }
  return 0;
}
