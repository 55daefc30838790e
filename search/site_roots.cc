#include "search/site_roots.h"

#include <algorithm>
#include <utility>

namespace vellox::search {
namespace {

std::string_view Strip(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string SiteRoots::*FieldNamed(std::string_view name) {
  for (const RootName& root : kRootNames) {
    if (root.name == name) return root.field;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> RootAddresses(std::string_view root) {
  std::vector<std::string> addresses;
  size_t at = 0;
  while (at < root.size()) {
    const size_t start = root.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(root.find_first_of(" \t", start), root.size());
    addresses.emplace_back(root.substr(start, end - start));
    at = end;
  }
  return addresses;
}

bool ParseRoots(std::string_view content, std::string_view file_name, SiteRoots& roots,
                std::string& error) {
  SiteRoots parsed = roots;
  int line_number = 0;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = Strip(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    const std::string where = std::string(file_name) + ":" + std::to_string(line_number) + ": ";
    if (eq == std::string_view::npos) {
      error = where + "expected Name = value";
      return false;
    }
    const std::string_view name = Strip(line.substr(0, eq));
    std::string SiteRoots::*field = FieldNamed(name);
    if (field == nullptr) {
      error = where + "unknown name '" + std::string(name) + "'";
      return false;
    }
    parsed.*field = std::string(Strip(line.substr(eq + 1)));
  }
  roots = std::move(parsed);
  return true;
}

}  // namespace vellox::search
