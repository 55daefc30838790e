/*
 * Checks how site definitions load from YAML. It covers the eight built-in sites, held exactly as
 * compiled in; one user definition, checked line by line against count and size bounds and against
 * malformed input; and a folder of user files merged over the built-ins. Variants of a definition
 * are built from kGood with Edited, which swaps one numbered line. Results are read back through
 * the two Shown helpers, which render templates and cells as short text, so a whole rule compares
 * as one string. Folder tests write into a TempFolder that is removed afterwards, and the last
 * tests exercise the YAML reader underneath: its line numbers, quoting, and node and depth limits.
 */
#include "search/site_definition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/yaml_document.h"

namespace vellox::search {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A template as text that shows each piece's kind: <Name> an address,
// <Name no-slash>, <keyword>, <page>, <field:link>, <found:name>.
std::string Shown(const Template& pieces) {
  std::string out;
  for (const TemplatePiece& piece : pieces) {
    switch (piece.kind) {
      case TemplatePiece::Kind::kText: out += piece.text; break;
      case TemplatePiece::Kind::kAddress:
        // without_slash comes from a {Name:no-slash} piece; the tracker test below shows
        // {CdnRoot:no-slash} rendered as <CdnRoot no-slash>.
        out += "<" + piece.text + (piece.without_slash ? " no-slash>" : ">");
        break;
      case TemplatePiece::Kind::kKeyword: out += "<keyword>"; break;
      case TemplatePiece::Kind::kPage: out += "<page>"; break;
      case TemplatePiece::Kind::kField:
        out += "<field:" + std::string(FieldName(piece.field)) + ">";
        break;
      case TemplatePiece::Kind::kFound: out += "<found:" + piece.text + ">"; break;
    }
  }
  return out;
}

// A cell as one line: "title=2 -[</b>] +<Root>" (group 2, one removal, a prefix).
std::string Shown(const ColumnRule& cell) {
  std::string out = std::string(FieldName(cell.field)) + "=";
  // A cell with group 0 takes no capture and shows its fixed value in quotes instead, as web's
  // size='未知' does.
  out += cell.group > 0 ? std::to_string(cell.group) : "'" + cell.value + "'";
  if (!cell.remove.empty()) {
    out += " -[";
    // Removals are joined by | in their listed order, so the expected strings must list them in
    // the definition's order.
    for (size_t i = 0; i < cell.remove.size(); ++i) out += (i ? "|" : "") + cell.remove[i];
    out += "]";
  }
  if (!cell.prefix.empty()) out += " +" + Shown(cell.prefix);
  // A rewrite shows its five parts comma-separated: the text it looks for, the from marker, the
  // byte limit, the until marker and the address template rendered by the template Shown.
  if (cell.rewrite) {
    const ColumnRewrite& r = *cell.rewrite;
    out += " rewrite(" + r.when_contains + "," + r.from + "," + std::to_string(r.max_bytes) + "," +
           r.until + "," + Shown(r.address) + ")";
  }
  return out;
}

// One expected pass: its pattern byte for byte, how its matches add rows (insert, fill or
// fill-or-append), and its cells as Shown text.
struct PassExpect {
  std::string pattern;
  RowRule rows;
  std::vector<std::string> cells;
};

// One built-in site's expected definition, field by field; addresses holds only the names of extra
// addresses, and find holds the detail rule's name and pattern pairs in their order.
struct SiteExpect {
  const char* id;
  const char* caption;
  SiteKind kind;
  const char* root;
  std::vector<std::string> addresses;
  const char* path;
  int page_offset;
  RequestOperation request;
  PageDecode decode;
  std::vector<PassExpect> passes;
  std::vector<std::pair<std::string, std::string>> find;
  DetailRule::Action action;
  const char* result;
};

// Every pattern, address piece, cell and detail rule of the eight sites,
// written out as the sites need them byte for byte.
const std::vector<SiteExpect>& BuiltInExpectations() {
  using R = RowRule;
  using A = DetailRule::Action;
  // Built once on first use and kept for the life of the test binary; the entries follow the same
  // order that the tab-order test checks.
  static const std::vector<SiteExpect> sites = {
      {"site1",
       "资源站1",
       SiteKind::kResource,
       "ResourceSiteRoot1",
       {},
       "search/<keyword>/currentPage/<page>",
       1,
       RequestOperation::kObject,
       PageDecode::kPlain,
       {{"<a href=\"(.*?)\" title=\"(.*?)\">\n", R::kInsert, {"title=2", "link=1"}},
        {"right size\">(.*?)</div>", R::kFill, {"size=1"}}},
       {{"download", "magnetDownload\" href=\"(.*?)\" class=\"btn btn-primary"}},
       A::kCopy,
       "<found:download>"},
      {"site2",
       "资源站2",
       SiteKind::kResource,
       "ResourceSiteRoot2",
       {},
       "baike/<keyword>/<page>-1.html",
       0,
       RequestOperation::kObject,
       PageDecode::kPlain,
       {{"<ul>\n<li>(.*?)<span class=\"lightColor\">(.*?)</span>",
         R::kInsert,
         {"title=1", "size=2"}},
        {"<a href=\"(.*?)\" class=\"download\">", R::kFill, {"link=1"}}},
       {},
       A::kCopy,
       "<field:link>"},
      {"site3",
       "资源站3",
       SiteKind::kResource,
       "ResourceSiteRoot3",
       {},
       "search/<keyword>/<page>-1.html",
       0,
       RequestOperation::kObject,
       PageDecode::kPlain,
       {{"<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>",
         R::kInsert,
         {"link=1 +<ResourceSiteRoot3>", "title=2 -[</b>]"}},
        {"<li>.*?<span class=\"lightColor\">(.*?)</span></li>", R::kFill, {"size=1"}}},
       {{"thunder", "href=\"thunder://(.*?)\">"}},
       A::kCopy,
       "thunder://<found:thunder>"},
      {"site4",
       "资源站4",
       SiteKind::kResource,
       "ResourceSiteRoot4",
       {},
       "list/<keyword>-s1d-<page>.html",
       0,
       RequestOperation::kObject,
       PageDecode::kPlain,
       {{"<a title=\"(.*?)\" target=\"", R::kInsert, {"title=1"}},
        {"<dt>.*?<span>(.*?)</span> &nbsp;&nbsp", R::kFill, {"size=1"}},
        {"</a>\n             <a href=\"(.*?)\">.*?</a>", R::kFill, {"link=1"}}},
       {},
       A::kCopy,
       "<field:link>"},
      {"site5",
       "资源站5",
       SiteKind::kResource,
       "ResourceSiteRoot5",
       {},
       "search/<keyword>_ctime_<page>.html",
       0,
       RequestOperation::kObject,
       PageDecode::kPlain,
       {{"href=\"(.*?)\">(.*?)</a></h4>",
         R::kInsert,
         {"title=2 -[<span class=\"highlight\">|</span><span class=\"highlight\">|</span>]",
          "link=1 +<ResourceSiteRoot5 no-slash>"}},
        {"<cite>文件大小：</cite><span class=\"label label-warning\">(.*?)</span>",
         R::kFill,
         {"size=1"}}},
       {{"download", "readonly>(.*?)</textarea>\n"}},
       A::kCopy,
       "<found:download>"},
      {"site6",
       "资源站6",
       SiteKind::kResource,
       "ResourceSiteRoot6",
       {},
       "search.php?keyword=<keyword>&page=<page>",
       0,
       RequestOperation::kObject,
       PageDecode::kPlain,
       {{"<a href=\"(.*?)\" target=\"_blank\">\r\n        (.*?)</a>\r\n"
         "                </td>\r\n        <td>(.*?)</td>",
         R::kInsert,
         {"title=2 -[<span class=\"keyword\">|</span>]", "size=3", "link=1 +<ResourceSiteRoot6>"}}},
       {{"download", "href=\"(.*?)\">使用磁力链下载</a></p>"}},
       A::kCopy,
       "<found:download>"},
      {"pro",
       "专业搜索",
       SiteKind::kCloud,
       "ProSearchRoot",
       {"CloudDiskRoot"},
       "search.asp?wd=<keyword>&page=<page>",
       0,
       RequestOperation::kInet,
       PageDecode::kPercent,
       {{"<a href=\"(.*?)\"  title=\"(.*?)\"  target=.*?资料大小: (.*?)&nbsp",
         R::kInsert,
         {"title=2", "size=3", "link=1 +<ProSearchRoot>"}}},
       {{"share_id", "SHARE_ID = \"(.*?)\";"}, {"share_uk", "SHARE_UK = \"(.*?)\";"}},
       A::kOpen,
       "<CloudDiskRoot>share/link?shareid=<found:share_id>&uk=<found:share_uk>"},
      {"web",
       "综合搜索",
       SiteKind::kCloud,
       "WebSearchRoot",
       {"InsiteHosts", "CloudDiskRoot"},
       "web?num=12&query=<keyword> &insite=<InsiteHosts>&freecode=1&page=<page>&ie=utf8",
       0,
       RequestOperation::kInet,
       PageDecode::kPlain,
       {{"</a>.*?: </span><a target=\"_blank\"  href=\"(.*?)\" ", R::kInsert, {"link=1"}},
        {"<a name=\"dttl\" target=\"_blank\" href=\"(.*?)\" id=\"uigs__.*?\" "
         "cacheStrategy=\"\"><!--.*?-->(.*?)</a>  </h3>",
         R::kFillOrAppend,
         {"link=1 rewrite(baidu,uk=,30,&,<CloudDiskRoot>share/home?)",
          "title=2 -[<em><!--red_beg-->|<!--red_end--></em|</em>|em>]", "size='未知'"}}},
       {},
       A::kOpen,
       "<field:link>"},
  };
  return sites;
}

// An empty folder name loads the built-ins alone; each must report built_in and a file name made
// of its id plus .yaml, and the ids must come in tab order.
TEST(SiteDefinitionTest, BuiltInSitesLoadInTheOrderOfTheTabs) {
  const DefinitionSet set = LoadDefinitionSet("");
  EXPECT_THAT(set.errors, ElementsAre());
  std::vector<std::string> ids;
  for (const SiteDefinition& site : set.sites) {
    ids.push_back(site.id);
    EXPECT_TRUE(site.built_in) << site.id;
    EXPECT_EQ(site.file_name, site.id + ".yaml");
  }
  EXPECT_THAT(ids, ElementsAre("site1", "site2", "site3", "site4", "site5", "site6", "pro", "web"));
}

TEST(SiteDefinitionTest, BuiltInSitesHoldTheirRulesExactly) {
  const DefinitionSet set = LoadDefinitionSet("");
  for (const SiteExpect& expect : BuiltInExpectations()) {
    SCOPED_TRACE(expect.id);
    const SiteDefinition* site = set.Find(expect.id);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->caption, expect.caption);
    EXPECT_EQ(site->kind, expect.kind);
    // Every built-in site reads UTF-8 pages; only a user definition such as tracker-7 below sets
    // another encoding.
    EXPECT_EQ(site->encoding, PageEncoding::kUtf8);
    EXPECT_EQ(site->root.name, expect.root);
    EXPECT_THAT(site->root.links, ElementsAre());  // the roots file gives every address
    std::vector<std::string> addresses;
    for (const NamedAddress& address : site->addresses) {
      addresses.push_back(address.name);
      EXPECT_THAT(address.links, ElementsAre());
    }
    EXPECT_EQ(addresses, expect.addresses);
    // The path is compared through Shown, so each {name} in it must have parsed into its own kind
    // of piece rather than staying plain text.
    EXPECT_EQ(Shown(site->search.path), expect.path);
    EXPECT_EQ(site->search.page_offset, expect.page_offset);
    EXPECT_EQ(site->search.request, expect.request);
    EXPECT_EQ(site->search.decode, expect.decode);
    EXPECT_THAT(site->search.headers, ElementsAre());
    ASSERT_EQ(site->passes.size(), expect.passes.size());
    for (size_t i = 0; i < expect.passes.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(i + 1));
      EXPECT_EQ(site->passes[i].pattern, expect.passes[i].pattern);
      EXPECT_EQ(site->passes[i].rows, expect.passes[i].rows);
      std::vector<std::string> cells;
      for (const ColumnRule& cell : site->passes[i].cells) cells.push_back(Shown(cell));
      EXPECT_EQ(cells, expect.passes[i].cells);
    }
    std::vector<std::pair<std::string, std::string>> find;
    for (const DetailRule::Find& value : site->detail.find)
      find.emplace_back(value.name, value.pattern);
    EXPECT_EQ(find, expect.find);
    EXPECT_EQ(site->detail.action, expect.action);
    EXPECT_EQ(Shown(site->detail.result), expect.result);
    // No built-in cell writes an optional field such as seeders, so ExtraFields is empty for every
    // built-in site.
    EXPECT_THAT(site->ExtraFields(), ElementsAre());
  }
}

// The bytes YAML escapes and quoting could most easily change.
TEST(SiteDefinitionTest, PatternsKeepLineBreaksAndBlanksByteForByte) {
  const DefinitionSet set = LoadDefinitionSet("");
  struct Case {
    const char* id;
    size_t pass;  // 0: the detail rule's first pattern
    std::string piece;
    const char* why;
  };
  const Case cases[] = {
      {"site1", 1, "\">\n", "site 1's first pattern ends with a line feed"},
      {"site2", 1, "<ul>\n<li>", "a line feed between two tags"},
      {"site4", 3, "</a>\n" + std::string(13, ' ') + "<a", "a line feed and 13 blanks"},
      {"site6", 1,
       "\">\r\n" + std::string(8, ' ') + "(.*?)</a>\r\n" + std::string(16, ' ') + "</td>\r\n" +
           std::string(8, ' ') + "<td>",
       "CR LF, then 8, 16 and 8 blanks"},
      {"site5", 0, "</textarea>\n", "the detail pattern ends with a line feed"},
      {"pro", 1, "\"  title=\"(.*?)\"  target=", "two blanks before title and target"},
      {"web", 1, "href=\"(.*?)\" ", "the pattern ends with a blank"},
      {"web", 2, "</a>  </h3>", "two blanks between the closing tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const SiteDefinition* site = set.Find(c.id);
    ASSERT_NE(site, nullptr);
    // pass counts from 1 so that 0 can pick the detail rule's first find pattern instead of a
    // pass.
    const std::string& pattern =
        c.pass == 0 ? site->detail.find.front().pattern : site->passes[c.pass - 1].pattern;
    EXPECT_THAT(pattern, HasSubstr(c.piece));
  }
  // HasSubstr cannot show that a pattern ends on a given byte, so the trailing line feeds and the
  // trailing blank are checked directly with back().
  EXPECT_EQ(set.Find("site1")->passes[0].pattern.back(), '\n');
  EXPECT_EQ(set.Find("web")->passes[0].pattern.back(), ' ');
  EXPECT_EQ(set.Find("site5")->detail.find[0].pattern.back(), '\n');
}

// A small definition every malformed case below starts from.
constexpr const char* kGood = R"yaml(id: mine
caption: 我的站
kind: resource
root: MySiteRoot
links: ['http://mine.example/', 'https://mirror.example/']
search:
  path: 'find?q={keyword}&p={page}'
passes:
  - pattern: '<a href="(.*?)">(.*?)</a>'
    rows: insert
    cells:
      - {field: link, group: 1, prefix: '{root}'}
      - {field: title, group: 2}
detail:
  copy: '{link}'
)yaml";

// kGood with the line `from` (1-based) replaced by `to` (several lines or none).
std::string Edited(int from, const std::string& to) {
  std::string text = kGood;
  size_t begin = 0;
  for (int line = 1; line < from; ++line) begin = text.find('\n', begin) + 1;
  const size_t end = text.find('\n', begin) + 1;
  return text.replace(begin, end - begin, to.empty() ? "" : to + "\n");
}

TEST(SiteDefinitionTest, AGoodDefinitionLoads) {
  const LoadedDefinition loaded = LoadDefinition(kGood, "mine.yaml");
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  const SiteDefinition& site = *loaded.definition;
  EXPECT_EQ(site.id, "mine");
  EXPECT_EQ(site.id_line, 1);
  EXPECT_EQ(site.file_name, "mine.yaml");
  EXPECT_FALSE(site.built_in);
  EXPECT_THAT(site.root.links, ElementsAre("http://mine.example/", "https://mirror.example/"));
  EXPECT_EQ(Shown(site.search.path), "find?q=<keyword>&p=<page>");
  EXPECT_EQ(site.passes[0].line, 9);
  EXPECT_EQ(site.passes[0].cells[1].line, 13);
}

TEST(SiteDefinitionTest, MalformedDefinitionsAreNamedByFileAndLine) {
  struct Case {
    std::string text;
    std::string error;  // what the message begins with
    const char* why;
  };
  const std::string bomb =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n";
  std::string deep = "id: " + std::string(40, '[') + std::string(40, ']') + "\n";
  std::string more_passes = "      - {field: title, group: 2}";
  for (int i = 0; i < 8; ++i) {
    more_passes += "\n  - {pattern: 'x(.)', rows: fill, cells: [{field: size, group: 1}]}";
  }
  // One more than each count bound allows.
  const auto repeated = [](const std::string& item, size_t count, const char* separator) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? separator : "") + item;
    return out;
  };
  // numbered builds distinct keys (before0after, before1after, and so on) because a map with a
  // repeated key fails for that reason instead of for its count.
  const auto numbered = [](const std::string& before, size_t count, const std::string& after) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      out += (i ? ", " : "") + before + std::to_string(i) + after;
    }
    return out;
  };
  const Case bounds[] = {
      {Edited(12, "      - {field: link, group: 1}\n" +
                      repeated("      - {field: size, group: 1}", kMaxCellsPerPass, "\n")),
       "mine.yaml:12: cells: more than 16", "too many cells in a pass"},
      {Edited(5, "links: [" + repeated("'http://mine.example/'", kMaxLinks + 1, ", ") + "]"),
       "mine.yaml:5: root: more than 8", "too many mirrors"},
      {Edited(7, "  path: 'q={keyword}'\n  headers: {" + numbered("X-H", kMaxHeaders + 1, ": v") +
                     "}"),
       "mine.yaml:8: headers: more than 16", "too many headers"},
      {Edited(15, "  find: {" + numbered("v", kMaxFindValues + 1, ": '(x)'") + "}\n  copy: '{v0}'"),
       "mine.yaml:15: find: more than 4", "too many values to find"},
      {Edited(5, "links: ['http://mine.example/']\naddresses: {" +
                     numbered("A", kMaxAddresses + 1, ": ['http://a.example/']") + "}"),
       "mine.yaml:6: addresses: more than 16", "too many addresses"},
      {Edited(13, "      - {field: title, group: 2, remove: [" +
                      repeated("x", kMaxRemovals + 1, ", ") + "]}"),
       "mine.yaml:13: remove: more than 16", "too many removals"},
      {Edited(2, "caption: " + std::string(kMaxCaptionBytes + 1, 'c')),
       "mine.yaml:2: caption: longer than 64 bytes", "a long caption"},
      {Edited(1, "id: " + std::string(kMaxIdBytes + 1, 'i')),
       "mine.yaml:1: id: longer than 32 bytes", "a long id"},
      {Edited(7, "  path: 'q={keyword}" + std::string(kMaxTextBytes, 'p') + "'"),
       "mine.yaml:7: path: longer than 2048 bytes", "a long template"},
  };
  // The same counts at their bounds load.
  const std::string at_bounds[] = {
      Edited(5, "links: [" + repeated("'http://mine.example/'", kMaxLinks, ", ") + "]"),
      Edited(7, "  path: 'q={keyword}'\n  headers: {" + numbered("X-H", kMaxHeaders, ": v") + "}"),
      Edited(15, "  find: {" + numbered("v", kMaxFindValues, ": '(x)'") + "}\n  copy: '{v0}'"),
      Edited(5, "links: ['http://mine.example/']\naddresses: {" +
                    numbered("A", kMaxAddresses, ": ['http://a.example/']") + "}"),
      Edited(13, "      - {field: title, group: 2, remove: [" + repeated("x", kMaxRemovals, ", ") +
                     "]}"),
      Edited(2, "caption: " + std::string(kMaxCaptionBytes, 'c')),
      Edited(1, "id: " + std::string(kMaxIdBytes, 'i')),
  };
  // Each text holds exactly the limit, or a caption or id of exactly that many bytes, and must
  // load, so every bound tested here is inclusive.
  for (const std::string& text : at_bounds) {
    const LoadedDefinition loaded = LoadDefinition(text, "mine.yaml");
    EXPECT_TRUE(loaded.ok()) << loaded.error;
  }
  for (const Case& c : bounds) {
    SCOPED_TRACE(c.why);
    const LoadedDefinition loaded = LoadDefinition(c.text, "mine.yaml");
    EXPECT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error, StartsWith(c.error));
  }
  const Case cases[] = {
      {Edited(1, ""), "mine.yaml:1: the definition: missing 'id'", "no id"},
      {Edited(2, "captoin: 我的站"), "mine.yaml:2: unknown key 'captoin' in the definition",
       "a typo in a key"},
      {Edited(13, "      - {field: title, group: 2, grop: 1}"),
       "mine.yaml:13: unknown key 'grop' in a cell", "a typo deep inside"},
      {Edited(3, "kind: torrent"), "mine.yaml:3: kind: 'torrent' is not one of resource, cloud",
       "a kind that does not exist"},
      {Edited(9, "  - pattern: '<a href=\"(.*?\">(.*?)</a>'"),
       "mine.yaml:9: pattern: not a pattern RE2 takes", "an unbalanced parenthesis"},
      {Edited(13, "      - {field: title, group: 3}"),
       "mine.yaml:13: group 3: the pattern has 2 groups", "a group the pattern lacks"},
      {Edited(13, "      - {field: title, group: '2'}"),
       "mine.yaml:13: group: a number from 1 to 99 is expected", "a quoted number"},
      {Edited(12, "\t- {field: link, group: 1}"),
       "mine.yaml:12: a tab in the indentation (YAML indents with blanks only)",
       "a tab as indentation"},
      {std::string(kGood) + "#" + std::string(kMaxDefinitionFileBytes, 'x') + "\n",
       "mine.yaml: larger than 256 KiB", "a huge file"},
      {bomb, "mine.yaml:5: more than 20000 nodes", "an alias bomb"},
      {deep, "mine.yaml:1: nested deeper than 32", "nesting without end"},
      {Edited(1, "id: mine\nid: yours"), "mine.yaml:2: key 'id' given twice", "a key twice"},
      {Edited(1, "id: Mine"), "mine.yaml:1: id: 'Mine' must be lower-case", "upper case in the id"},
      {Edited(5, ""), "mine.yaml:4: root: 'MySiteRoot' is no roots-file name and no links",
       "an address with no value anywhere"},
      {Edited(5, "links: ['http://mine.example']"),
       "mine.yaml:5: root: 'http://mine.example' must end with \"/\"", "a root without its /"},
      {Edited(5, "links: ['file:///etc/']"),
       "mine.yaml:5: root: 'file:///etc/' is no http:// or https:// address",
       "a link that is no web address"},
      {Edited(5, "links: ['http:///']"), "mine.yaml:5: root: 'http:///' is no http:// or https://",
       "a link without a host"},
      {Edited(5, "links: ['https://user:pw@mine.example/']"),
       "mine.yaml:5: root: 'https://user:pw@mine.example/' must not hold a user name or password",
       "credentials would reach the site in every request"},
      {Edited(5, "links: ['http://mine.example/?a=/']"),
       "mine.yaml:5: root: 'http://mine.example/?a=/' must end with \"/\"",
       "a query is no root to append to"},
      {Edited(7, "  path: 'find?q={keyword}&p={pgae}'"),
       "mine.yaml:7: path: {pgae} names nothing known", "a typo in a name"},
      {Edited(7, "  path: 'find?q=&p={page}'"), "mine.yaml:7: path: no {keyword}",
       "a search without its keyword"},
      {Edited(7, "  path: 'find?q={keyword'"), "mine.yaml:7: path: a \"{\" without \"}\"",
       "an unclosed brace"},
      {Edited(12, "      - {field: link, group: 1, prefix: '{page}'}"),
       "mine.yaml:12: prefix: {page} names nothing known", "the page outside the path"},
      {Edited(12, "      - {field: link, group: 1, prefix: '{root:trim}'}"),
       "mine.yaml:12: prefix: {root:trim}: the only modifier is", "an unknown modifier"},
      {Edited(13, "      - {field: link, group: 2}"),
       "mine.yaml:13: field link written twice in one pass", "two cells for one column"},
      {Edited(10, "    rows: fill"), "mine.yaml:9: the first pass fills rows",
       "nothing inserts the rows"},
      {Edited(13, ""), "mine.yaml:9: no pass writes the title", "no title"},
      {Edited(15, "  copy: '{link}'\n  open: '{link}'"),
       "mine.yaml:15: detail: give either 'copy' or 'open'", "two actions"},
      {Edited(15, "  find: {title: 'x(.*)'}\n  copy: '{title}'"),
       "mine.yaml:15: find: 'title' is not a free name", "a value named like a field"},
      {Edited(15, "  find: {v: 'no group'}\n  copy: '{v}'"),
       "mine.yaml:15: find: the pattern has no group to take", "a value with nothing to take"},
      {Edited(15, "  copy: '{found}'"), "mine.yaml:15: copy: {found} names nothing known",
       "a value never found"},
      {Edited(13, more_passes), "mine.yaml:9: passes: more than 8", "too many passes"},
      {Edited(9, "  - pattern: '" + std::string(kMaxPatternBytes + 1, 'a') + "'"),
       "mine.yaml:9: pattern: longer than 4096 bytes", "a long pattern"},
      {Edited(7, "  path: 'q={keyword}'\n  headers: {\"Bad Name\": x}"),
       "mine.yaml:8: headers: 'Bad Name' is no field name", "a header name with a blank"},
      {Edited(7, "  path: 'q={keyword}'\n  headers: {Referer: \"a\\r\\nX-Evil: 1\"}"),
       "mine.yaml:8: headers: a value holds a control byte", "a header value splitting lines"},
      {Edited(7, "  path: 'q={keyword}'\n  page_offset: -1"),
       "mine.yaml:8: page_offset: a number from 0 to 1000", "a page before the first"},
      {Edited(2, "caption: \xff\xfe"), "mine.yaml:2: not UTF-8", "bytes that are not UTF-8"},
      {"", "mine.yaml:1: empty: a definition is a map", "an empty file"},
      {"- id: mine\n", "mine.yaml:1: the definition: a map is expected", "a list"},
      {std::string(kGood) + "---\nid: second\n", "mine.yaml:17: more than one document",
       "a second document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const LoadedDefinition loaded = LoadDefinition(c.text, "mine.yaml");
    EXPECT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error, StartsWith(c.error));
  }
}

// What editors write: a byte order mark, CR LF line breaks.
TEST(SiteDefinitionTest, ByteOrderMarkAndCrLfLineBreaksChangeNothing) {
  std::string crlf;
  // Puts a CR before every LF, making a CR LF copy of kGood.
  for (char c : std::string(kGood)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const LoadedDefinition plain = LoadDefinition(kGood, "mine.yaml");
  const LoadedDefinition edited = LoadDefinition("\xEF\xBB\xBF" + crlf, "mine.yaml");
  ASSERT_TRUE(plain.ok()) << plain.error;
  ASSERT_TRUE(edited.ok()) << edited.error;
  EXPECT_EQ(edited.definition->id, "mine");
  EXPECT_EQ(edited.definition->passes[0].pattern, plain.definition->passes[0].pattern);
  EXPECT_EQ(edited.definition->passes[0].line, 9);
  EXPECT_EQ(Shown(edited.definition->detail.result), "<field:link>");
}

// Anchors and aliases are YAML and work; they only count against the bounds.
TEST(SiteDefinitionTest, AliasesRepeatANode) {
  // The title cell gets the anchor &title, and a new fill pass reuses it by alias. The new pass
  // fills, so the first pass is still the one that inserts rows.
  const std::string text = Edited(13,
                                  "      - &title {field: title, group: 2}\n"
                                  "  - {pattern: 'x(.*)y(.*)', rows: fill, cells: [*title]}");
  const LoadedDefinition loaded = LoadDefinition(text, "mine.yaml");
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_EQ(loaded.definition->passes.size(), 2u);
  // The aliased cell reads back just like the anchored one.
  EXPECT_EQ(Shown(loaded.definition->passes[1].cells[0]), "title=2");
}

// tracker-7 uses every optional part at once: GBK pages, an extra named address, inet requests,
// two headers and four optional fields.
TEST(SiteDefinitionTest, OptionalFieldsAndTemplatesOfEveryKind) {
  const std::string text = R"yaml(id: tracker-7
caption: 资源站7
kind: resource
encoding: gbk
root: TrackerRoot
links: ['https://tracker.example/']
addresses:
  CdnRoot: ['https://cdn.example/']
search:
  path: 'q/{{{keyword}}}/{page}'
  page_offset: 1
  request: inet
  headers: {Referer: 'https://tracker.example/', Accept-Language: zh-CN}
passes:
  - pattern: '<tr><a href="(.*?)">(.*?)</a><b>(\d+)</b><i>(\d+)</i><s>(.*?)</s><u>(magnet:.*?)</u>'
    rows: insert
    cells:
      - {field: link, group: 1, prefix: '{CdnRoot:no-slash}/t'}
      - {field: title, group: 2}
      - {field: leechers, group: 4}
      - {field: seeders, group: 3}
      - {field: date, group: 5}
      - {field: magnet, group: 6}
detail:
  copy: '{magnet}'
)yaml";
  const LoadedDefinition loaded = LoadDefinition(text, "tracker.yaml");
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  const SiteDefinition& site = *loaded.definition;
  EXPECT_EQ(site.encoding, PageEncoding::kGbk);
  // {{ and }} around {keyword} stand for literal braces, so the path shows { and } around the
  // keyword piece.
  EXPECT_EQ(Shown(site.search.path), "q/{<keyword>}/<page>");
  EXPECT_EQ(site.search.request, RequestOperation::kInet);
  EXPECT_THAT(
      site.search.headers,
      ElementsAre(std::pair<std::string, std::string>{"Referer", "https://tracker.example/"},
                  std::pair<std::string, std::string>{"Accept-Language", "zh-CN"}));
  EXPECT_EQ(Shown(site.passes[0].cells[0]), "link=1 +<CdnRoot no-slash>/t");
  // The cells write leechers before seeders, but ExtraFields lists seeders first, so its order is
  // not the cells' order.
  EXPECT_THAT(site.ExtraFields(),
              ElementsAre(Field::kSeeders, Field::kLeechers, Field::kDate, Field::kMagnet));
  // copy: '{magnet}' names a field written by a cell, so it parses as a field piece rather than a
  // found value.
  EXPECT_EQ(Shown(site.detail.result), "<field:magnet>");
  ASSERT_NE(site.Address("CdnRoot"), nullptr);
  EXPECT_THAT(site.Address("CdnRoot")->links, ElementsAre("https://cdn.example/"));
}

// A folder in the temporary directory, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces XXXXXX in the buffer with a unique name and creates the folder, so each
    // test gets a folder of its own.
    std::string pattern = (fs::temp_directory_path() / "vellox-sites-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload of remove_all reports failure instead of throwing, so the destructor
    // cannot throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    // Binary mode writes the bytes exactly as given. The temporary stream closes at the end of the
    // statement, so the file is flushed before its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::string path_;
};

std::string BuiltInText(std::string_view name) {
  // Looks a built-in file's text up by its name; a name with no match gives an empty string.
  for (const DefinitionFile& file : BuiltInDefinitionFiles()) {
    if (file.name == name) return std::string(file.text);
  }
  return {};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // Only the first match is replaced; text that lacks from comes back unchanged.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(SiteDefinitionSetTest, AUserFileOverridesABuiltInSiteInPlace) {
  TempFolder folder;
  const std::string path = folder.Write(
      "my-site3.yaml", Replaced(BuiltInText("site3.yaml"), "thunder://{thunder}", "{thunder}"));
  // The copy keeps site3's id, so it takes site3's place at index 2 rather than being appended.
  // Its file_name becomes the full path and built_in turns false, while site2 stays built in.
  const DefinitionSet set = LoadDefinitionSet(folder.path());
  EXPECT_THAT(set.errors, ElementsAre());
  ASSERT_EQ(set.sites.size(), 8u);
  EXPECT_EQ(set.sites[2].id, "site3");
  EXPECT_FALSE(set.sites[2].built_in);
  EXPECT_EQ(set.sites[2].file_name, path);
  EXPECT_EQ(Shown(set.sites[2].detail.result), "<found:thunder>");
  EXPECT_TRUE(set.sites[1].built_in);
}

TEST(SiteDefinitionSetTest, ASeventhSiteIsOneMoreFile) {
  TempFolder folder;
  folder.Write("mine.yaml", kGood);
  const DefinitionSet set = LoadDefinitionSet(folder.path());
  EXPECT_THAT(set.errors, ElementsAre());
  // A new id is appended after the eight built-ins, at index 8.
  ASSERT_EQ(set.sites.size(), 9u);
  EXPECT_EQ(set.sites[8].id, "mine");
  EXPECT_EQ(set.sites[8].caption, "我的站");
}

TEST(SiteDefinitionSetTest, BadFilesAreReportedAndSkippedTheRestLoad) {
  TempFolder folder;
  folder.Write("a-bad.yaml", Edited(3, "kind: torrent"));
  folder.Write("b-good.yaml", kGood);
  folder.Write("c-same-id.yaml", kGood);
  folder.Write("d-site1.yaml",
               Replaced(BuiltInText("site1.yaml"), "caption: 资源站1", "caption: 我的资源站1"));
  folder.Write("e-site1-again.yaml", BuiltInText("site1.yaml"));
  folder.Write("notes.txt", "not a definition");
  folder.Write(".hidden.yaml", "not read at all: {");
  // A FIFO, a folder and a link to a device are each refused as not a regular file. notes.txt
  // lacks the .yaml ending and .hidden.yaml starts with a dot, and neither appears among the
  // errors.
  ASSERT_EQ(::mkfifo((folder.path() + "/f-fifo.yaml").c_str(), 0600), 0);
  fs::create_directory(folder.path() + "/g-folder.yaml");
  ASSERT_EQ(::symlink("/dev/null", (folder.path() + "/h-device.yaml").c_str()), 0);

  const DefinitionSet set = LoadDefinitionSet(folder.path());
  const std::string at = folder.path() + "/";
  // The errors come in file-name order: a-bad fails on its kind, c-same-id loses to b-good, which
  // holds the id first, and e-site1-again loses to d-site1, which has already replaced site1.
  EXPECT_THAT(
      set.errors,
      ElementsAre(
          at + "a-bad.yaml:3: kind: 'torrent' is not one of resource, cloud",
          at + "c-same-id.yaml:1: id 'mine' is given by " + at + "b-good.yaml already",
          at + "e-site1-again.yaml:3: id 'site1' is given by " + at + "d-site1.yaml already",
          at + "f-fifo.yaml: not a regular file", at + "g-folder.yaml: not a regular file",
          at + "h-device.yaml: not a regular file"));
  // Nine sites: the eight built-ins, with site1 now carrying d-site1's caption, plus mine at the
  // end.
  ASSERT_EQ(set.sites.size(), 9u);
  EXPECT_EQ(set.sites[0].caption, "我的资源站1");
  EXPECT_EQ(set.sites[8].id, "mine");
}

TEST(SiteDefinitionSetTest, AtMost200FilesAreRead) {
  TempFolder folder;
  for (int i = 0; i < 202; ++i) {
    char name[32];
    // %03d pads the number to three digits, so name order matches number order from s000 to s201.
    std::snprintf(name, sizeof name, "s%03d.yaml", i);
    folder.Write(name, Replaced(kGood, "id: mine", "id: s" + std::to_string(i)));
  }
  const DefinitionSet set = LoadDefinitionSet(folder.path());
  // Of 202 files, the first 200 by name load; s200 and s201 are covered by a single error rather
  // than one each.
  EXPECT_THAT(set.errors,
              ElementsAre(folder.path() + ": more than 200 definition files; s200.yaml and those "
                                          "after it are not read"));
  EXPECT_EQ(set.sites.size(), 8u + 200u);
}

TEST(SiteDefinitionSetTest, NoFolderMeansTheBuiltInSitesAlone) {
  // An empty name and a folder that does not exist both yield the eight built-ins with no error.
  for (const std::string& folder : {std::string(), std::string("/nonexistent/vellox/sites")}) {
    const DefinitionSet set = LoadDefinitionSet(folder);
    EXPECT_THAT(set.errors, ElementsAre());
    EXPECT_EQ(set.sites.size(), 8u);
  }
}

TEST(SiteDefinitionSetTest, TheUserFolderIsUnderTheDataHome) {
  // The variable is saved first and restored afterwards, or unset again if it was absent, so later
  // tests see the environment as it was.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/home/someone/.data", 1);
  // The folder is vellox/sites under XDG_DATA_HOME.
  EXPECT_EQ(UserDefinitionsFolder(), "/home/someone/.data/vellox/sites");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(CheckDefinitionFileTest, ChecksOneFile) {
  TempFolder folder;
  EXPECT_TRUE(CheckDefinitionFile(folder.Write("ok.yaml", kGood)).ok());
  const std::string bad = folder.Write("bad.yaml", Edited(13, "      - {field: title, group: 3}"));
  EXPECT_EQ(CheckDefinitionFile(bad).error, bad + ":13: group 3: the pattern has 2 groups");
  // A missing file gives a cannot-open error with its path.
  EXPECT_EQ(CheckDefinitionFile(folder.path() + "/missing.yaml").error,
            folder.path() + "/missing.yaml: cannot open");
  // Read up to one byte past the bound, never further.
  const std::string huge =
      folder.Write("huge.yaml", std::string(kGood) + "#" + std::string(8 << 20, 'x'));
  EXPECT_EQ(CheckDefinitionFile(huge).error, huge + ": larger than 256 KiB");
  // A FIFO with no writer: refused at once rather than waited on.
  const std::string fifo = folder.path() + "/fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // mkfifo creates the FIFO with no writer attached.
  EXPECT_EQ(CheckDefinitionFile(fifo).error, fifo + ": not a regular file");
}

// The reader keeps 1-based line numbers on entries and items and marks quoted scalars; a key with
// nothing after it becomes kNull.
TEST(YamlDocumentTest, KeepsLinesAndTellsQuotedTextsFromPlainOnes) {
  const platform::YamlDocument document =
      platform::ParseYaml("a: 1\nb:\n  - 'x'\n  - |\n    two\n    lines\nc:\n");
  ASSERT_TRUE(document.ok) << document.error;
  const platform::YamlNode& root = document.root;
  ASSERT_EQ(root.entries.size(), 3u);
  EXPECT_EQ(root.entries[1].line, 2);
  EXPECT_FALSE(root.Find("a")->quoted);
  const platform::YamlNode& list = *root.Find("b");
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].line, 3);
  EXPECT_TRUE(list.items[0].quoted);
  // The | block keeps its inner line break and one trailing line feed.
  EXPECT_EQ(list.items[1].text, "two\nlines\n");
  EXPECT_EQ(root.Find("c")->kind, platform::YamlNode::Kind::kNull);
}

TEST(YamlDocumentTest, BoundsNodesAndDepth) {
  platform::YamlLimits limits;
  limits.max_nodes = 10;
  limits.max_depth = 3;
  // The list node counts as well: nine items plus the list make 10 nodes and pass, while ten items
  // make 11 and fail.
  EXPECT_TRUE(platform::ParseYaml("[1, 2, 3, 4, 5, 6, 7, 8, 9]", limits).ok);
  EXPECT_EQ(platform::ParseYaml("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", limits).error,
            "more than 10 nodes (aliases included)");
  // Three nested lists sit at depth 3 and pass; a fourth level fails.
  EXPECT_TRUE(platform::ParseYaml("[[[1]]]", limits).ok);
  EXPECT_EQ(platform::ParseYaml("[[[[1]]]]", limits).error, "nested deeper than 3");
  // Each alias counts the nodes it repeats, so two aliases of a four-node list push the total past
  // 10.
  EXPECT_EQ(platform::ParseYaml("a: &x [1, 2, 3]\nb: [*x, *x]", limits).error,
            "more than 10 nodes (aliases included)");
  // An alias with no matching anchor is refused.
  EXPECT_FALSE(platform::ParseYaml("a: *nowhere").ok);
  // An alias inside its own anchor's node would repeat it without end.
  EXPECT_FALSE(platform::ParseYaml("a: &x [1, *x]").ok);
  // Anchors nested in anchors keep a copy each: bounded as well.
  limits.max_depth = 32;
  // Each anchor keeps its own copy: &c holds 4 nodes, &b 5 and &a 6, so 15 in all, over 10,
  // although the document itself has only 6 nodes.
  EXPECT_EQ(platform::ParseYaml("&a [&b [&c [1, 2, 3]]]", limits).error,
            "anchors hold more than 10 nodes");
}

}  // namespace
}  // namespace vellox::search
