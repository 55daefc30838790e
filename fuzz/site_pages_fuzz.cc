// Every built-in site's passes over an arbitrary page, through the site's own
// decoding: no crash, no more rows than the page could hold matches, and every
// cell well-formed UTF-8 whatever the page's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "search/site_catalog.h"
#include "text/utf8_text.h"

namespace search = vellox::search;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  static const search::SiteRoots roots = search::BuiltInSiteRoots();
  static const auto sites = search::SiteCatalog::BuiltIn();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const auto& site : sites->sites()) {
    const auto rows =
        search::PageRows(*site, search::AddressesFor(site->definition(), roots), body);
    // Every match inserts at most one row; a page cannot hold more matches
    // than bytes.
    if (rows.size() > size + 1) abort();
    for (const search::ResultRow& row : rows) {
      for (const std::string* cell : {&row.number, &row.title, &row.size, &row.link}) {
        if (vellox::text::PageText(*cell) != *cell) abort();
      }
    }
  }
  return 0;
}
