#include "http/cookie_handling.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace vellox::http {
namespace {

using text::LocalText;

// "https://" when `target` begins with it (ASCII case ignored), else "http://".
LocalText StoreAddress(const LocalText& target) {
  static const LocalText kHttps("https://");
  static const LocalText kHttp("http://");
  return (text::ToLower(text::Left(target, 8)) == kHttps ? kHttps : kHttp) + UrlHost(target, false);
}

// Appends ";" to a text that is not empty and does not end with one.
void CloseWithSeparator(LocalText& text) {
  if (!text.empty() && text.bytes().back() != ';') text += LocalText(";");
}

size_t HighBytes(std::string_view bytes) {
  return std::count_if(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The 0-based offset of the first `name` in `folded` at or after `from`, as
// text::Find finds it: at a character boundary. Without a byte of 0x80 or more
// every offset is one, and the C library's search does it fast.
size_t FindName(const std::string& folded, const std::string& name, size_t high_bytes,
                size_t from = 0) {
  if (high_bytes == 0) {
    if (name.empty()) return from <= folded.size() ? from : std::string::npos;
    const void* hit =
        ::memmem(folded.data() + from, folded.size() - from, name.data(), name.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - folded.data())
               : std::string::npos;
  }
  const int at = text::Find(LocalText(folded), LocalText(name), static_cast<int>(from) + 1);
  return at == -1 ? std::string::npos : static_cast<size_t>(at - 1);
}

}  // namespace

LocalText UrlHost(const LocalText& url, bool domainOnly) {
  int start = 1;
  if (int at = text::Find(url, LocalText("http://")); at != -1) {
    start = at + 7;
  } else if (int at_secure = text::Find(url, LocalText("https://")); at_secure != -1) {
    start = at_secure + 8;
  }
  int slash = text::Find(url, LocalText("/"), start);
  LocalText host = slash == -1 ? text::MidToEnd(url, start) : text::Mid(url, start, slash - start);
  if (int colon = text::Find(host, LocalText(":")); colon != -1) host = text::Left(host, colon - 1);
  host = text::ToLower(host);
  if (domainOnly) {
    std::vector<LocalText> labels = text::Split(host, LocalText("."));
    if (labels.size() >= 2) host = labels[labels.size() - 2] + LocalText(".") + labels.back();
  }
  return host;
}

LocalText ReadStoreCookies(http::CookieStore& store, const LocalText& target) {
  // Read whole, however long: a fixed buffer would drop every cookie of a site
  // once they outgrow it.
  std::optional<std::string> cookies = store.CookiesFor(StoreAddress(target).bytes());
  return cookies ? LocalText(*cookies) : LocalText();
}

LocalText MergeCookies(LocalText& base, LocalText& additions) {
  static const LocalText kSeparator(";");
  static const LocalText kEquals("=");
  base = text::Trim(base);
  additions = text::Trim(additions);
  CloseWithSeparator(base);
  CloseWithSeparator(additions);

  // The merged text, and the same with ASCII letters lowered, where names are
  // found; both change together, byte for byte.
  std::string merged = base.bytes();
  std::string folded = text::ToLower(base).bytes();
  size_t high_bytes = HighBytes(merged);
  for (const LocalText& piece : text::Split(additions, kSeparator)) {
    const int equals = text::Find(piece, kEquals);
    if (equals == -1) continue;
    const std::string name = text::ToLower(text::Left(piece, equals - 1)).bytes();
    const std::string folded_piece = text::ToLower(piece).bytes();
    const size_t at = FindName(folded, name, high_bytes);
    if (at == std::string::npos) {
      merged += piece.bytes() + ";";
      folded += folded_piece + ";";
      high_bytes += HighBytes(piece.bytes());
      continue;
    }
    // The addition takes the place of the one item its name was found in, up
    // to that item's ";". Only that item: replacing every copy of its text
    // would let each response line double the text.
    size_t end = FindName(folded, ";", high_bytes, at + name.size());
    if (end == std::string::npos) end = merged.size();
    if (end == at) continue;
    high_bytes += HighBytes(piece.bytes());
    high_bytes -= HighBytes(std::string_view(merged).substr(at, end - at));
    merged.replace(at, end - at, piece.bytes());
    folded.replace(at, end - at, folded_piece);
  }

  std::vector<LocalText> pieces = text::Split(LocalText(std::move(merged)), kSeparator);
  base = LocalText();
  for (const LocalText& piece : pieces) {
    if (text::Right(piece, 1) == kEquals || text::Right(piece, 8) == LocalText("=deleted"))
      continue;
    base += text::Trim(piece) + LocalText("; ");
  }
  base = text::Trim(base);
  return base;
}

LocalText CookieHeaderValue(const LocalText& cookieText) {
  std::vector<LocalText> items;
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> last;
  for (const LocalText& piece : text::Split(cookieText, LocalText(";"))) {
    LocalText item = text::Trim(piece);
    if (item.empty()) continue;
    const int equals = text::Find(item, LocalText("="));
    names.push_back(text::Trim(equals == -1 ? item : text::Left(item, equals - 1)).bytes());
    items.push_back(std::move(item));
    last[names.back()] = items.size() - 1;
  }
  if (last.size() == items.size()) return cookieText;
  LocalText value;
  for (size_t i = 0; i < items.size(); ++i) {
    if (last[names[i]] == i) value += items[i] + LocalText("; ");
  }
  return text::Trim(value);
}

void WriteStoreCookies(http::CookieStore& store, const LocalText& target,
                       const LocalText& cookieText) {
  std::vector<std::string> lines;
  for (const LocalText& piece : text::Split(cookieText, LocalText(";"))) {
    if (!text::Contains(piece, LocalText("="))) continue;
    std::vector<LocalText> parts = text::Split(piece, LocalText("="));
    // "name=" has no value piece once the empty last piece is dropped: skipped.
    if (parts.size() < 2) continue;
    LocalText value = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) value += LocalText("=") + parts[i];
    lines.push_back(parts[0].bytes() + "=" + value.bytes());
  }
  // One step for the whole text: a name given twice keeps its later value.
  if (!lines.empty()) store.SetCookies(StoreAddress(target).bytes(), lines);
}

}  // namespace vellox::http
