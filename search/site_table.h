#pragma once
// Every site and mode the two search tabs can ask, as data: how its request
// address is joined, how its page is fetched and decoded, and the passes that
// cut rows out of the page. One routine (RunSiteSearch) runs any row, so a new
// site is one more row. The tables are built once and immutable: safe to read
// from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "search/search_environment.h"
#include "search/search_request.h"
#include "search/site_roots.h"
#include "text/utf8_text.h"

namespace vellox::search {

// One piece of a request address, joined in table order.
struct AddressPiece {
  enum Kind { kText, kRoot, kKeyword, kPage };
  Kind kind;
  std::string text;                        // kText
  std::string SiteRoots::*root = nullptr;  // kRoot
};

// What a cell's value is made from, before it is written to its column.
struct CellRule {
  enum Link {
    kAsFound,      // the value itself
    kRootPrefix,   // the site's root, then the value
    kRootNoSlash,  // the site's root without its closing "/", then the value
    kShareHome,    // a link naming "baidu" becomes a share-home address
  };
  int column;
  int submatch;  // 0: `literal` alone
  std::string literal;
  std::vector<std::string> removals;  // in order, each over the one before
  Link link = kAsFound;
};

struct Pass {
  enum Rows {
    kInsert,        // one new row per match
    kFill,          // match i fills row i - 1 when this run inserted it
    kFillOrAppend,  // as kFill, and a match beyond the rows appends one
  };
  std::string pattern;
  Rows rows;
  std::vector<CellRule> cells;  // written in this order
};

struct SearchSite {
  enum Fetch { kObjectRequest, kInetRequest };
  enum Decode { kUtf8, kUrlDecode };
  enum Engine { kRegexObject, kRegexMatcher };
  std::string SiteRoots::*root;  // the root links are made absolute with
  std::vector<AddressPiece> address;
  int page_offset;  // added to the page counter for the address
  Fetch fetch;
  Decode decode;
  Engine engine;
  std::vector<Pass> passes;
};

// The six sites of the film/resource tab, 资源站1 first.
const std::vector<SearchSite>& ResourceSites();
// The two modes of the cloud-disk tab.
const SearchSite& ProfessionalSearch();
const SearchSite& ComprehensiveSearch();
// The site or mode of `source`.
const SearchSite& SiteOf(Source source);

// The request address for an already encoded keyword and the tab's page counter.
std::string SiteAddress(const SearchSite& site, const SiteRoots& roots,
                        const std::string& encoded_keyword, int page_counter);
// The response body as the page the passes read, up to its first zero byte:
// UTF-8 as it came, or percent-decoded. The passes read each ill-formed UTF-8
// sequence in it as U+FFFD.
std::string DecodePage(const SearchSite& site, std::string_view body);
// The rows the site's passes cut out of `page`, in list order.
std::vector<ResultRow> CutRows(const SearchSite& site, const SiteRoots& roots,
                               std::string_view page);
// The rows of a response body: DecodePage, then CutRows, without a copy of a
// body that needs no decoding.
std::vector<ResultRow> PageRows(const SearchSite& site, const SiteRoots& roots,
                                std::string_view body);

// The whole search of `request.source`: encode the keyword, join the address,
// fetch, decode, cut the rows.
SearchOutcome RunSiteSearch(const SearchRequest& request, const SearchEnvironment& environment);

}  // namespace vellox::search
