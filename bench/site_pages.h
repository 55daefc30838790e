#pragma once
// The sample sites' pages as the benchmarks see them: a site's result page of
// about a given size in that site's markup, and the built-in site definition
// behind each sample site. Header-only, so each benchmark stays one source file.
// Pure functions: safe from any thread.

#include <string>

#include "search/site_catalog.h"
#include "tools/sample_sites.h"

namespace vellox::bench {

using tools::SampleSite;

inline constexpr const char* kOrigin = "http://127.0.0.1:18936";
inline constexpr int kSampleSites = 8;

inline const char* SiteName(SampleSite site) {
  static const char* const kNames[] = {"",      "site1", "site2", "site3", "site4",
                                       "site5", "site6", "pro",   "web"};
  return kNames[static_cast<int>(site)];
}

// The built-in site a sample site stands for, compiled.
inline const search::SiteProgram& ProgramFor(SampleSite site) {
  return *search::SiteCatalog::BuiltIn()->Find(SiteName(site));
}

// The body `site` sends for 50 results (bytes = 0) or for about `bytes`.
inline std::string GeneratedPage(SampleSite site, size_t bytes) {
  const std::string fifty = tools::ResultPage(site, "星际", 0, 50, kOrigin);
  if (bytes == 0) return fifty;
  const size_t per_result = fifty.size() / 50;
  return tools::ResultPage(site, "星际", 0, static_cast<int>(bytes / per_result), kOrigin);
}

}  // namespace vellox::bench
