#pragma once
// A search as a value: what a paging command asks (SearchRequest) and what a
// provider hands back (SearchOutcome: the rows in list order and what happened
// to the request). The window and the command line build requests on their own
// thread and show outcomes; providers never see either front end. Plain values.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request_outcome.h"
#include "text/utf8_text.h"

namespace vellox::search {

// Every site and mode a search can ask, named by its radio button.
enum class Source {
  kSite1 = 1,  // 资源站1 .. 资源站6: the film/resource tab
  kSite2,
  kSite3,
  kSite4,
  kSite5,
  kSite6,
  kProfessional,   // 专业搜索: the cloud-disk tab
  kComprehensive,  // 综合搜索
};

// 资源站`site` for 1..6.
Source ResourceSiteSource(int site);
bool IsResourceSite(Source source);
// The site's number 1..6, or 0 for a cloud-disk mode.
int SiteNumber(Source source);
// The radio button's caption: "资源站1" .. "资源站6", "专业搜索", "综合搜索".
std::string SourceCaption(Source source);

struct SearchRequest {
  // A built-in site or mode by its radio button; `site` names any other.
  Source source = Source::kSite1;
  std::string keyword;   // trimmed already; encoded by the provider
  int page_counter = 0;  // the tab's zero-based page counter
  // A mirror of the site's root to ask first (the one that answered last
  // time); empty or unknown: the roots file's order.
  std::string preferred_root;
  // The id of the site definition to ask; empty: the one of `source`.
  std::string site{};
};

// One row of a result list: columns 0 to 3.
struct ResultRow {
  std::string number;  // 序号: the match number on the page
  std::string title;   // 名称
  std::string size;    // 大小
  std::string link;    // the hidden column: what a double-click resolves
  // The optional fields the site gives ("seeders", "date", "infohash"...), by
  // name, in the order the site's definition lists fields.
  std::vector<std::pair<std::string, std::string>> extras{};

  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

struct SearchOutcome {
  Source source = Source::kSite1;
  // The site asked: its definition's id and caption.
  std::string site;
  std::string caption;
  std::vector<ResultRow> rows;  // in list order
  // Rows the page held beyond the rows kept.
  std::size_t cut = 0;
  http::RequestOutcome request;
  // The root that answered, or the last one asked when none did: one address
  // as the roots file writes it.
  std::string root;

  // Whether the list shows fewer rows than the page held.
  bool truncated() const { return cut > 0; }
};

}  // namespace vellox::search
