#pragma once
// The roots of every web address the system asks. The built-in roots are a
// roots file (`Name = value` lines) that CMake embeds at build time; the
// default file points at vellox-sample-sites on loopback. The command line's
// --roots reads a file of the same format with the same parser. Plain values:
// safe to share between threads once built.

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
};

// Every root by the name a roots file gives it.
struct RootName {
  std::string_view name;
  std::string SiteRoots::*field;
};
inline constexpr RootName kRootNames[] = {
    {"ResourceSiteRoot1", &SiteRoots::ResourceSiteRoot1},
    {"ResourceSiteRoot2", &SiteRoots::ResourceSiteRoot2},
    {"ResourceSiteRoot3", &SiteRoots::ResourceSiteRoot3},
    {"ResourceSiteRoot4", &SiteRoots::ResourceSiteRoot4},
    {"ResourceSiteRoot5", &SiteRoots::ResourceSiteRoot5},
    {"ResourceSiteRoot6", &SiteRoots::ResourceSiteRoot6},
    {"ProSearchRoot", &SiteRoots::ProSearchRoot},
    {"WebSearchRoot", &SiteRoots::WebSearchRoot},
    {"CloudDiskRoot", &SiteRoots::CloudDiskRoot},
    {"InsiteHosts", &SiteRoots::InsiteHosts},
    {"NoticePageUrl", &SiteRoots::NoticePageUrl},
    {"UpdatePageUrl", &SiteRoots::UpdatePageUrl},
};

// The addresses a root lists: one, or several mirrors separated by blanks, to
// be asked in that order.
std::vector<std::string> RootAddresses(std::string_view root);

// The roots of the roots file compiled in.
SiteRoots BuiltInSiteRoots();

// Reads a roots file's text over `roots`: names not given keep their value.
// On a line it cannot take, returns false, leaves `roots` as it was and sets
// `error` to "FILE:LINE: what is wrong".
bool ParseRoots(std::string_view content, std::string_view file_name, SiteRoots& roots,
                std::string& error);

}  // namespace vellox::search
