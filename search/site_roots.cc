#include "search/site_roots.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/curl_url.h"
#include "platform/xdg_base_dirs.h"
#include "search/regular_file.h"

namespace vellox::search {
namespace {

std::string_view Strip(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

const RootName* Named(std::string_view name) {
  for (const RootName& root : kRootNames) {
    if (root.name == name) return &root;
  }
  return nullptr;
}

// Text from a roots file or its name as a message quotes it: each control
// byte (C0, DEL, and C1 as UTF-8 writes it) becomes \xNN, so no file puts a
// terminal control sequence on the user's screen.
std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) {
      out += text[i];
      continue;
    }
    const int count = c1 ? 2 : 1;
    for (int k = 0; k < count; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
    i += count - 1;
  }
  return out;
}

bool HasBlankOrControl(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  return false;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// What is wrong with one address, or empty. The address type (libcurl's URL
// API, RFC 3986) reads it; the rules are checked on what it read and on the
// text as written, since a root is joined with path pieces as it stands: the
// scheme exactly "http://" or "https://", the host right after it (curl would
// take "http:///x/" as host "x"), no user name or password, which would reach
// other sites in the Referer, and a root ends with "/" and holds no query or
// fragment, which the path pieces joined to it would land in.
std::string AddressProblem(std::string_view address, bool root) {
  if (HasBlankOrControl(address)) return "holds a blank or a control byte";
  const std::optional<platform::Url> url = platform::Url::Parse(address);
  const std::string_view scheme = url ? std::string_view(url->scheme())
                                  : address.starts_with("https://") ? "https"
                                  : address.starts_with("http://")  ? "http"
                                                                    : "";
  if ((scheme != "http" && scheme != "https") ||
      !address.starts_with(std::string(scheme) + "://")) {
    return "must begin with http:// or https://";
  }
  const std::string_view authority = address.substr(scheme.size() + 3);
  const bool no_host =
      authority.empty() || std::string_view("/?#:").find(authority[0]) != std::string_view::npos;
  if (url && url->has_credentials()) return "must not hold a user name or password";
  if (no_host) return "has no host";
  if (!url || !StartsWithIgnoringAsciiCase(authority, url->host())) {
    return "is not a valid address";
  }
  if (root && (url->has_query() || url->has_fragment())) {
    return "must not hold a query or a fragment";
  }
  if (root && !address.ends_with("/")) return "must end with \"/\"";
  return {};
}

std::string ValueProblem(RootKind kind, std::string_view value) {
  switch (kind) {
    case RootKind::kSearchRoot: {
      // Each mirror is a root of its own; a list names the one at fault.
      const std::vector<std::string> mirrors = RootAddresses(value);
      for (const std::string& mirror : mirrors) {
        const std::string problem = AddressProblem(mirror, true);
        if (problem.empty()) continue;
        return mirrors.size() == 1 ? problem : "'" + Printable(mirror) + "' " + problem;
      }
      return {};
    }
    case RootKind::kRoot: return AddressProblem(value, true);
    case RootKind::kPage: return AddressProblem(value, false);
    case RootKind::kHosts: return HasBlankOrControl(value) ? "holds a blank or a control byte" : "";
  }
  return {};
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
                std::string& error, std::span<const std::string> more_names) {
  if (content.size() > kMaxRootsFileBytes) {
    error = Printable(file_name) + ": larger than 1 MiB";
    return false;
  }
  // A byte order mark that an editor put before the first name.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  SiteRoots parsed = roots;
  int given_on[std::size(kRootNames)] = {};
  std::map<std::string, int, std::less<>> more_given_on;
  int line_number = 0;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = Strip(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    const std::string where = Printable(file_name) + ":" + std::to_string(line_number) + ": ";
    if (eq == std::string_view::npos) {
      error = where + "expected Name = value";
      return false;
    }
    const std::string name(Strip(line.substr(0, eq)));
    const RootName* root = Named(name);
    const bool more = root == nullptr &&
                      std::find(more_names.begin(), more_names.end(), name) != more_names.end();
    if (root == nullptr && !more) {
      error = where + "unknown name '" + Printable(name) + "'";
      return false;
    }
    int& first = more ? more_given_on[name] : given_on[root - kRootNames];
    if (first != 0) {
      error = where + name + " given twice (first on line " + std::to_string(first) + ")";
      return false;
    }
    first = line_number;
    const std::string_view value = Strip(line.substr(eq + 1));
    const RootKind kind = more ? RootKind::kSearchRoot : root->kind;
    const std::string problem = value.empty() ? "empty value" : ValueProblem(kind, value);
    if (!problem.empty()) {
      error = where + name + ": " + problem;
      return false;
    }
    if (more) {
      parsed.more[name] = std::string(value);
      continue;
    }
    parsed.*(root->field) = std::string(value);
  }
  roots = std::move(parsed);
  return true;
}

std::optional<std::string> UserRootsPath() {
  const std::optional<std::string> config = platform::XdgConfigHome();
  if (!config) return std::nullopt;
  return *config + "/vellox/roots";
}

bool LoadUserRoots(SiteRoots& roots, std::string& error, std::span<const std::string> more_names) {
  const std::optional<std::string> path = UserRootsPath();
  std::error_code ignored;
  if (!path || !std::filesystem::exists(std::filesystem::symlink_status(*path, ignored))) {
    return true;
  }
  return LoadRootsFile(*path, roots, error, more_names);
}

bool LoadRootsFile(const std::string& path, SiteRoots& roots, std::string& error,
                   std::span<const std::string> more_names) {
  const std::string named = "roots file '" + Printable(path) + "'";
  const RegularFile file = ReadRegularFile(path, kMaxRootsFileBytes);
  if (file.failure == RegularFile::Failure::kNotRegular) {
    error = named + " is " + file.what;
    return false;
  }
  if (!file.ok()) {
    error = "cannot read " + named;
    return false;
  }
  return ParseRoots(file.bytes, path, roots, error, more_names);
}

}  // namespace vellox::search
