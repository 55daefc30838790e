#include "http/cookie_handling.h"

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "text/utf8_text.h"

namespace vellox::http {
namespace {

// Appends ";" to a text that is not empty and does not end with one.
void CloseWithSeparator(std::string& text) {
  if (!text.empty() && text.back() != ';') text += ';';
}

// The 0-based offset of the first `name` in `folded` at or after `from`, as
// text::Find finds it: at a character boundary. For ASCII every offset is
// one, and the C library's search does it fast; in well-formed UTF-8 any
// occurrence of a well-formed name is, so text::Find only guards the rest.
size_t FindName(const std::string& folded, const std::string& name, size_t from = 0) {
  if (name.empty()) return from <= folded.size() ? from : std::string::npos;
  const void* hit = ::memmem(folded.data() + from, folded.size() - from, name.data(), name.size());
  if (!hit) return std::string::npos;
  const int at = text::Find(folded, name, static_cast<int>(from) + 1);
  return at == -1 ? std::string::npos : static_cast<size_t>(at - 1);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ToLower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string MergeCookies(std::string& base, std::string& additions) {
  base = text::Trim(base);
  additions = text::Trim(additions);
  CloseWithSeparator(base);
  CloseWithSeparator(additions);

  // The merged text, and the same with ASCII letters lowered, where names are
  // found; both change together, byte for byte.
  std::string merged = base;
  std::string folded = text::ToLower(base);
  for (const std::string& piece : text::Split(additions, ";")) {
    const int equals = text::Find(piece, "=");
    if (equals == -1) continue;
    const std::string name = text::ToLower(text::Left(piece, equals - 1));
    const std::string folded_piece = text::ToLower(piece);
    const size_t at = FindName(folded, name);
    if (at == std::string::npos) {
      merged += piece + ";";
      folded += folded_piece + ";";
      continue;
    }
    // The addition takes the place of the one item its name was found in, up
    // to that item's ";". Only that item: replacing every copy of its text
    // would let each response line double the text.
    size_t end = FindName(folded, ";", at + name.size());
    if (end == std::string::npos) end = merged.size();
    if (end == at) continue;
    merged.replace(at, end - at, piece);
    folded.replace(at, end - at, folded_piece);
  }

  base.clear();
  for (const std::string& piece : text::Split(merged, ";")) {
    if (text::Right(piece, 1) == "=" || text::Right(piece, 8) == "=deleted") continue;
    base += text::Trim(piece) + "; ";
  }
  base = text::Trim(base);
  return base;
}

std::string CookieHeaderValue(std::string_view cookieText) {
  std::vector<std::string> items;
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> last;
  for (const std::string& piece : text::Split(cookieText, ";")) {
    std::string item = text::Trim(piece);
    if (item.empty()) continue;
    const int equals = text::Find(item, "=");
    names.push_back(text::Trim(equals == -1 ? item : text::Left(item, equals - 1)));
    items.push_back(std::move(item));
    last[names.back()] = items.size() - 1;
  }
  if (last.size() == items.size()) return std::string(cookieText);
  std::string value;
  for (size_t i = 0; i < items.size(); ++i) {
    if (last[names[i]] == i) value += items[i] + "; ";
  }
  return text::Trim(value);
}

std::vector<std::string> SetCookieLines(std::string_view header_text) {
  static constexpr std::string_view kName = "set-cookie:";
  std::vector<std::string> lines;
  for (std::string_view rest = header_text; !rest.empty();) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!StartsWithIgnoreCase(line, kName)) continue;
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    lines.push_back(line.find('=') == std::string_view::npos ? "=" + std::string(line)
                                                             : std::string(line));
  }
  return lines;
}

}  // namespace vellox::http
