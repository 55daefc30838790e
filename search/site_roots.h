#pragma once
// The roots of every web address the system asks. The built-in roots are a
// roots file (`Name = value` lines) that CMake embeds at build time; the
// default file points at vellox-sample-sites on loopback. The command line's
// --roots reads a file of the same format with the same parser. Plain values:
// safe to share between threads once built.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::search {

struct SiteRoots {
  // Each root is a scheme, a host and a closing "/".
  std::string ResourceSiteRoot1;
  std::string ResourceSiteRoot2;
  std::string ResourceSiteRoot3;
  std::string ResourceSiteRoot4;
  std::string ResourceSiteRoot5;
  std::string ResourceSiteRoot6;
  std::string ProSearchRoot;
  std::string WebSearchRoot;
  std::string CloudDiskRoot;
  // Fifteen cloud-storage host names joined by "%7C".
  std::string InsiteHosts;
  std::string NoticePageUrl;
  std::string UpdatePageUrl;
  // The roots of the user's own sites, by the names their definitions give
  // them: a root or mirrors each.
  std::map<std::string, std::string, std::less<>> more;
};

// What a value must be. Every address is http:// or https:// with a host, no
// user name or password, and no blank or control byte, as the address type
// (platform::Url) reads it; a root also ends with "/" and holds no query or
// fragment. Host names hold no blank or control byte either.
enum class RootKind {
  kSearchRoot,  // a root a search asks, or several separated by blanks (mirrors)
  kRoot,        // a root: path pieces are appended to it
  kPage,        // the address of one page
  kHosts,       // host names joined by "%7C"
};

// Every root by the name a roots file gives it.
struct RootName {
  std::string_view name;
  std::string SiteRoots::*field;
  RootKind kind;
};
inline constexpr RootName kRootNames[] = {
    {"ResourceSiteRoot1", &SiteRoots::ResourceSiteRoot1, RootKind::kSearchRoot},
    {"ResourceSiteRoot2", &SiteRoots::ResourceSiteRoot2, RootKind::kSearchRoot},
    {"ResourceSiteRoot3", &SiteRoots::ResourceSiteRoot3, RootKind::kSearchRoot},
    {"ResourceSiteRoot4", &SiteRoots::ResourceSiteRoot4, RootKind::kSearchRoot},
    {"ResourceSiteRoot5", &SiteRoots::ResourceSiteRoot5, RootKind::kSearchRoot},
    {"ResourceSiteRoot6", &SiteRoots::ResourceSiteRoot6, RootKind::kSearchRoot},
    {"ProSearchRoot", &SiteRoots::ProSearchRoot, RootKind::kSearchRoot},
    {"WebSearchRoot", &SiteRoots::WebSearchRoot, RootKind::kSearchRoot},
    {"CloudDiskRoot", &SiteRoots::CloudDiskRoot, RootKind::kRoot},
    {"InsiteHosts", &SiteRoots::InsiteHosts, RootKind::kHosts},
    {"NoticePageUrl", &SiteRoots::NoticePageUrl, RootKind::kPage},
    {"UpdatePageUrl", &SiteRoots::UpdatePageUrl, RootKind::kPage},
};

// The addresses a root lists: one, or several mirrors separated by blanks, to
// be asked in that order.
std::vector<std::string> RootAddresses(std::string_view root);

// A roots file is a few hundred bytes; one larger than this is refused.
inline constexpr size_t kMaxRootsFileBytes = size_t{1} << 20;

// The roots of the roots file compiled in.
SiteRoots BuiltInSiteRoots();

// Reads a roots file's text over `roots`: names not given keep their value. A
// UTF-8 byte order mark before the first line is skipped; blank lines and lines
// starting with "#" are not read. A line without "=", an unknown name, a name
// given twice, an empty value and a value that is not what its RootKind asks
// for are errors: then returns false, leaves `roots` as it was and sets `error`
// to "FILE:LINE: what is wrong" (a name given twice at its second line), or
// "FILE: larger than 1 MiB". Wherever a message quotes the file's name or text,
// each control byte in it is written as \xNN (two lower-case hex digits).
//
// `more_names` are further names a roots file may give (the roots of the
// user's sites): each a search root, kept in `roots.more`.
bool ParseRoots(std::string_view content, std::string_view file_name, SiteRoots& roots,
                std::string& error, std::span<const std::string> more_names = {});

// Reads the roots file at `path` with ParseRoots. Only a regular file (or a
// link to one) is read, never more than one byte past kMaxRootsFileBytes; a
// FIFO, a directory, a device or a socket is refused at once, without waiting
// on it: "roots file 'PATH' is a FIFO, not a regular file". One that cannot be
// opened: "cannot read roots file 'PATH'".
bool LoadRootsFile(const std::string& path, SiteRoots& roots, std::string& error,
                   std::span<const std::string> more_names = {});

// The user's own roots file: $XDG_CONFIG_HOME/vellox/roots
// (~/.config/vellox/roots by default). It changes addresses without a rebuild.
// nullopt when there is no configuration folder (no HOME): then there is none.
std::optional<std::string> UserRootsPath();

// Reads the user's roots file over `roots` when there is one (none is no
// error); as LoadRootsFile otherwise.
bool LoadUserRoots(SiteRoots& roots, std::string& error,
                   std::span<const std::string> more_names = {});

}  // namespace vellox::search
