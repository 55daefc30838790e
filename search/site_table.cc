/*
 * Holds the fixed table of search sites and the routine that reads a page with one of them.
 * SiteAddress joins a row's address pieces against the loaded SiteRoots. PageRows cuts the body at
 * its first zero byte, decodes it when the row asks, and hands it to CutRows, which runs the row's
 * passes in order with one regex object. In every table row the first pass inserts the rows, and
 * later passes fill or extend them through RowSink, each cell shaped by CellValue.
 */
#include "search/site_table.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "text/encoding.h"
#include "text/regex_object.h"

namespace vellox::search {
namespace {

std::vector<std::string> Ls(std::initializer_list<const char*> texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

AddressPiece Text(const char* text) { return {AddressPiece::kText, text}; }
AddressPiece Root(std::string SiteRoots::*root) { return {AddressPiece::kRoot, {}, root}; }
const AddressPiece kKeyword{AddressPiece::kKeyword, {}};
const AddressPiece kPage{AddressPiece::kPage, {}};

CellRule Cell(int column, int submatch, CellRule::Link link = CellRule::kAsFound,
              std::initializer_list<const char*> removals = {}) {
  return {column, submatch, {}, Ls(removals), link};
}

// Every resource site joins root, before_keyword, keyword, after_keyword, page number and
// after_page. The first site, with counter 0 and offset 1, asks root + "search/" + keyword +
// "/currentPage/1"; the other five have offset 0.
SearchSite ResourceSite(std::string SiteRoots::*root, const char* before_keyword,
                        const char* after_keyword, const char* after_page, int page_offset,
                        std::vector<Pass> passes) {
  return {
      root,
      {Root(root), Text(before_keyword), kKeyword, Text(after_keyword), kPage, Text(after_page)},
      page_offset,
      SearchSite::kObjectRequest,
      SearchSite::kUtf8,
      SearchSite::kRegexObject,
      std::move(passes)};
}

// The tables read best as laid out by hand, one pass to a line where it fits.
// clang-format off
std::vector<SearchSite> BuildResourceSites() {
  using C = CellRule;
  std::vector<SearchSite> sites;
  // Columns are those of RowSink::Set: 0 number, 1 title, 2 size, 3 link. This first pass makes a
  // row per match, with the title from group 2 and the link from group 1. The second pass writes
  // its group 1 into the size of rows 0, 1, ... in match order.
  sites.push_back(ResourceSite(
      &SiteRoots::ResourceSiteRoot1, "search/", "/currentPage/", "", 1,
      {{"<a href=\"(.*?)\" title=\"(.*?)\">\n", Pass::kInsert, {Cell(1, 2), Cell(3, 1)}},
       {"right size\">(.*?)</div>", Pass::kFill, {Cell(2, 1)}}}));
  sites.push_back(ResourceSite(
      &SiteRoots::ResourceSiteRoot2, "baike/", "/", "-1.html", 0,
      {{"<ul>\n<li>(.*?)<span class=\"lightColor\">(.*?)</span>", Pass::kInsert,
        {Cell(1, 1), Cell(2, 2)}},
       {"<a href=\"(.*?)\" class=\"download\">", Pass::kFill, {Cell(3, 1)}}}));
  sites.push_back(ResourceSite(
      &SiteRoots::ResourceSiteRoot3, "search/", "/", "-1.html", 0,
      {{"<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>", Pass::kInsert,
        {Cell(3, 1, C::kRootPrefix), Cell(1, 2, C::kAsFound, {"</b>"})}},
       {"<li>.*?<span class=\"lightColor\">(.*?)</span></li>", Pass::kFill, {Cell(2, 1)}}}));
  // Only the first pass inserts, so the size and link passes stop at the number of titles, however
  // often they match.
  sites.push_back(ResourceSite(
      &SiteRoots::ResourceSiteRoot4, "list/", "-s1d-", ".html", 0,
      {{"<a title=\"(.*?)\" target=\"", Pass::kInsert, {Cell(1, 1)}},
       {"<dt>.*?<span>(.*?)</span> &nbsp;&nbsp", Pass::kFill, {Cell(2, 1)}},
       {"</a>\n             <a href=\"(.*?)\">.*?</a>", Pass::kFill, {Cell(3, 1)}}}));
  // Removals run over the title in list order, each on what the one before left.
  sites.push_back(ResourceSite(
      &SiteRoots::ResourceSiteRoot5, "search/", "_ctime_", ".html", 0,
      {{"href=\"(.*?)\">(.*?)</a></h4>", Pass::kInsert,
        {Cell(1, 2, C::kAsFound,
              {"<span class=\"highlight\">", "</span><span class=\"highlight\">", "</span>"}),
         Cell(3, 1, C::kRootNoSlash)}},
       {"<cite>文件大小：</cite><span class=\"label label-warning\">(.*?)</span>", Pass::kFill,
        {Cell(2, 1)}}}));
  sites.push_back(ResourceSite(
      &SiteRoots::ResourceSiteRoot6, "search.php?keyword=", "&page=", "", 0,
      {{("<a href=\"(.*?)\" target=\"_blank\">\r\n        (.*?)</a>\r\n"
          "                </td>\r\n        <td>(.*?)</td>"),
        Pass::kInsert,
        {Cell(1, 2, C::kAsFound, {"<span class=\"keyword\">", "</span>"}), Cell(2, 3),
         Cell(3, 1, C::kRootPrefix)}}}));
  return sites;
}

SearchSite BuildProfessionalSearch() {
  return {&SiteRoots::ProSearchRoot,
          {Root(&SiteRoots::ProSearchRoot), Text("search.asp?wd="), kKeyword, Text("&page="), kPage},
          0,
          SearchSite::kInetRequest,
          SearchSite::kUrlDecode,
          SearchSite::kRegexMatcher,
          {{"<a href=\"(.*?)\"  title=\"(.*?)\"  target=.*?资料大小: (.*?)&nbsp", Pass::kInsert,
            {Cell(1, 2), Cell(2, 3), Cell(3, 1, CellRule::kRootPrefix)}}}};
}

SearchSite BuildComprehensiveSearch() {
  // Submatch 0 makes the cell its literal alone, so every row the second pass writes gets "未知" as
  // its size, which SizeInBytes reads as no size.
  CellRule unknown_size{2, 0, "未知", {}, CellRule::kAsFound};
  return {&SiteRoots::CloudDiskRoot,
          {Root(&SiteRoots::WebSearchRoot), Text("web?num=12&query="), kKeyword,
           Text(" &insite="), Root(&SiteRoots::InsiteHosts), Text("&freecode=1&page="), kPage,
           Text("&ie=utf8")},
          0,
          SearchSite::kInetRequest,
          SearchSite::kUtf8,
          SearchSite::kRegexMatcher,
          {{"</a>.*?: </span><a target=\"_blank\"  href=\"(.*?)\" ", Pass::kInsert, {Cell(3, 1)}},
           // The second pass fills the first pass's rows and appends only beyond them, so a
           // page gives max(m, n) rows rather than m + n with half of them bare.
           {("<a name=\"dttl\" target=\"_blank\" href=\"(.*?)\" id=\"uigs__.*?\" "
              "cacheStrategy=\"\"><!--.*?-->(.*?)</a>  </h3>"),
            Pass::kFillOrAppend,
            {Cell(3, 1, CellRule::kShareHome),
             Cell(1, 2, CellRule::kAsFound,
                  {"<em><!--red_beg-->", "<!--red_end--></em", "</em>", "em>"}),
             unknown_size}}}};
}

// clang-format on

const std::string& RootText(const SiteRoots& roots, std::string SiteRoots::*root) {
  return roots.*root;
}

// A link that names "baidu" is rebuilt as the share-home address of the user id
// it carries: "uk=" and at most 29 more bytes (never part of a character),
// cut before the first "&".
std::string ShareHomeLink(const std::string& link, const SiteRoots& roots) {
  static const std::string kBaidu("baidu"), kUk("uk="), kAmpersand("&"), kShareHome("share/home?");
  if (text::Find(link, kBaidu) == -1) return link;
  // text::Find counts from 1 and gives -1 for no match, as EraseAll's at - 1 relies on. With a
  // link holding "...uk=123&x=1" the piece starts at "uk=" and its "&" sits at 7. Mid(piece, 1, 6)
  // then keeps "uk=123", giving CloudDiskRoot + "share/home?uk=123".
  const std::string piece = text::Mid(link, text::Find(link, kUk), 30);
  const std::string home = RootText(roots, &SiteRoots::CloudDiskRoot) + kShareHome;
  const int amp = text::Find(piece, kAmpersand);
  if (amp == -1) return home + piece;
  const int uk = text::Find(piece, kUk);
  return home + text::Mid(piece, uk, amp - uk);
}

// Removes every `what` from `value` in place, left to right, as
// text::RemoveAll would.
void EraseAll(std::string& value, std::string_view what) {
  int at = what.empty() ? -1 : text::Find(value, what);
  if (at == -1) return;
  // Because Find counts from 1, at - 1 is the byte index: `write` is where kept text goes next,
  // and `read` is the first byte after the match. Example: removing "<b>" from "a<b>c<b>" finds
  // the first match at 2, so write is 1 and read is 4. The next match, at 6, copies "c" down to
  // index 1, the last gap is empty, and resize leaves "ac".
  size_t write = static_cast<size_t>(at - 1);
  size_t read = write + what.size();
  while (true) {
    // Searching from read + 1 starts right after the removed match, so matches never overlap, and
    // text already moved down is never searched again.
    at = text::Find(value, what, static_cast<int>(read) + 1);
    const size_t next = at == -1 ? value.size() : static_cast<size_t>(at - 1);
    std::copy(value.begin() + static_cast<std::ptrdiff_t>(read),
              value.begin() + static_cast<std::ptrdiff_t>(next),
              value.begin() + static_cast<std::ptrdiff_t>(write));
    write += next - read;
    if (at == -1) break;
    read = next + what.size();
  }
  value.resize(write);
}

// A cell's value, made in one text: the root the link takes, if any, then
// the group found with the cell's removals applied to it.
std::string CellValue(const text::RegexBase& regex, int match, const CellRule& cell,
                      const SiteRoots& roots, const std::string& root) {
  // A submatch view points into the regex object's subject and is valid only while that object
  // lives; it is copied into `value` before CellValue returns.
  const std::string_view found =
      cell.submatch > 0 ? regex.SubMatchView(match, cell.submatch) : cell.literal;
  std::string_view prefix;
  if (cell.link == CellRule::kRootPrefix) prefix = root;
  if (cell.link == CellRule::kRootNoSlash) {
    prefix = root.ends_with('/') ? std::string_view(root).substr(0, root.size() - 1) : root;
  }
  std::string value;
  value.reserve(prefix.size() + found.size());
  value += prefix;
  value += found;
  // Removals touch the found text only. Without a prefix they run on `value` directly. With one,
  // they run on a copy of the found text, which then replaces everything after the prefix, so a
  // root that holds a removal text stays whole.
  if (!cell.removals.empty() && prefix.empty()) {
    for (const std::string& removal : cell.removals) EraseAll(value, removal);
  } else if (!cell.removals.empty()) {
    std::string own(found);
    for (const std::string& removal : cell.removals) EraseAll(own, removal);
    value.replace(prefix.size(), std::string::npos, own);
  }
  return cell.link == CellRule::kShareHome ? ShareHomeLink(value, roots) : value;
}

// The rows of one run as the passes write them: a pass that inserts appends a
// row per match; a later pass writes match i into row i - 1 when the run has it.
class RowSink {
 public:
  void Insert(std::string number) { rows_.push_back(ResultRow{std::move(number), {}, {}, {}}); }
  void Reserve(int count) { rows_.reserve(static_cast<size_t>(count)); }
  void Set(int row, int column, std::string value) {
    // Rows this run has not inserted, and columns above 3, are ignored, so Set can never grow the
    // list.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    ResultRow& target = rows_[row];
    switch (column) {
      case 0: target.number = std::move(value); break;
      case 1: target.title = std::move(value); break;
      case 2: target.size = std::move(value); break;
      case 3: target.link = std::move(value); break;
      default: break;  // the film list's fifth column is never written
    }
  }
  int size() const { return static_cast<int>(rows_.size()); }
  std::vector<ResultRow> Take() { return std::move(rows_); }

 private:
  std::vector<ResultRow> rows_;
};

// Regex is text::RegexObject or text::RegexMatcher, chosen by CutRows from site.engine; either
// must offer Create, Subject, MatchCount and SubMatchView.
template <class Regex>
std::vector<ResultRow> RunPasses(const SearchSite& site, const SiteRoots& roots,
                                 std::string_view page) {
  const std::string& root = RootText(roots, site.root);
  Regex regex;
  RowSink rows;
  for (const Pass& pass : site.passes) {
    // From the second pass on, the page the object already holds: looked over
    // and copied once for all passes.
    regex.Create(pass.pattern, page, false);
    page = regex.Subject();
    const int count = regex.MatchCount();
    if (pass.rows != Pass::kFill && count > rows.size()) rows.Reserve(count);
    // Matches count from 1, and match i writes row i - 1. Example: after an insert pass of 3
    // matches, a kFillOrAppend pass of 5 matches fills rows 0 to 2 and appends rows numbered "4"
    // and "5", while a kFill pass of 5 would stop after 3.
    for (int i = 1; i <= count; ++i) {
      if (pass.rows == Pass::kFill && i > rows.size()) break;
      if (pass.rows == Pass::kInsert || i > rows.size()) rows.Insert(text::NumberText(int64_t{i}));
      for (const CellRule& cell : pass.cells) {
        rows.Set(i - 1, cell.column, CellValue(regex, i, cell, roots, root));
      }
    }
  }
  return rows.Take();
}

}  // namespace

// A function-local static: C++ builds it once, even when several threads make the first call
// together, and the reference stays valid for the rest of the run.
const std::vector<SearchSite>& ResourceSites() {
  static const std::vector<SearchSite> sites = BuildResourceSites();
  return sites;
}

const SearchSite& ProfessionalSearch() {
  static const SearchSite site = BuildProfessionalSearch();
  return site;
}

const SearchSite& ComprehensiveSearch() {
  static const SearchSite site = BuildComprehensiveSearch();
  return site;
}

const SearchSite& SiteOf(Source source) {
  switch (source) {
    case Source::kProfessional: return ProfessionalSearch();
    case Source::kComprehensive: return ComprehensiveSearch();
    // The index is not checked, so SiteNumber must give 1 to 6 for every other source, with 1
    // naming the first of the six resource sites.
    default: return ResourceSites()[SiteNumber(source) - 1];
  }
}

std::string SiteAddress(const SearchSite& site, const SiteRoots& roots,
                        const std::string& encoded_keyword, int page_counter) {
  std::string address;
  for (const AddressPiece& piece : site.address) {
    switch (piece.kind) {
      case AddressPiece::kText: address += piece.text; break;
      case AddressPiece::kRoot: address += RootText(roots, piece.root); break;
      case AddressPiece::kKeyword: address += encoded_keyword; break;
      case AddressPiece::kPage:
        // The page text is the counter plus the site's offset: counter 0 gives "1" for the first
        // resource site and "0" for every other row.
        address += text::NumberText(int64_t{page_counter} + site.page_offset);
        break;
    }
  }
  return address;
}

std::string DecodePage(const SearchSite& site, std::string_view body) {
  const std::string page = text::BytesAsText(body);
  return site.decode == SearchSite::kUrlDecode ? text::UrlDecode(page) : page;
}

std::vector<ResultRow> CutRows(const SearchSite& site, const SiteRoots& roots,
                               std::string_view page) {
  if (site.engine == SearchSite::kRegexMatcher) {
    return RunPasses<text::RegexMatcher>(site, roots, page);
  }
  return RunPasses<text::RegexObject>(site, roots, page);
}

std::vector<ResultRow> PageRows(const SearchSite& site, const SiteRoots& roots,
                                std::string_view body) {
  const std::string_view page = body.substr(0, body.find('\0'));
  // Percent-decoded bytes: the passes' regex object reads them as UTF-8.
  if (site.decode == SearchSite::kUrlDecode) return CutRows(site, roots, text::PercentDecode(page));
  // A kUtf8 page reaches the passes as a view of the body itself, without the copy DecodePage
  // makes.
  return CutRows(site, roots, page);
}

}  // namespace vellox::search
