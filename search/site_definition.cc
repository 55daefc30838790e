/*
 * Reads site definition files, which are YAML, into SiteDefinition values and checks each part
 * against fixed rules. A reader that finds a fault calls Fail, which throws Invalid. The first
 * fault therefore stops the whole read, and LoadDefinition catches it and turns it into one
 * "FILE:LINE: reason" error. Within a definition the parts must be read in order: the root and
 * addresses come before search, passes and detail, because templates resolve names through
 * SiteDefinition::Address, and the detail's find names are read before its template.
 * LoadDefinitionSet loads the built-in files, then the user's .yaml files in name order, each
 * replacing a built-in site of the same id or adding a new one.
 */
#include "search/site_definition.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

#include "platform/curl_url.h"
#include "platform/icu_code_pages.h"
#include "platform/xdg_base_dirs.h"
#include "platform/yaml_document.h"
#include "search/regular_file.h"
#include "search/site_roots.h"
#include "text/compiled_pattern.h"

namespace vellox::search {
namespace {

using platform::YamlEntry;
using platform::YamlNode;

// A folder is looked through for at most this many entries, whatever they are.
constexpr size_t kMaxFolderEntries = 10000;

// The index of each name is the numeric value of its Field. FieldName, NamePiece and ReadCell all
// convert between the two by position, and ExtraFields treats every field after "link" as
// optional.
constexpr std::array<std::string_view, 9> kFieldNames = {
    "number", "title", "size", "link", "seeders", "leechers", "date", "infohash", "magnet"};

// The first fault found; LoadDefinition turns it into "FILE:LINE: reason".
struct Invalid {
  // The line is 0 when no line applies. Where then prints only the file name.
  int line;
  std::string reason;
};

// The only catch is in LoadDefinition, so any reader below may abort the read from any depth.
[[noreturn]] void Fail(int line, std::string reason) { throw Invalid{line, std::move(reason)}; }

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string Joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A map whose keys must all be known: an unknown key is most likely a typo.
class MapReader {
 public:
  // Every key is checked against `keys` before any value is read. A definition with a misspelt key
  // is therefore refused as a whole rather than having that key silently ignored.
  MapReader(const YamlNode& node, std::string_view what,
            std::initializer_list<std::string_view> keys)
      : node_(node), what_(what) {
    if (node.kind != YamlNode::Kind::kMap)
      Fail(node.line, std::string(what) + ": a map is expected");
    const std::vector<std::string_view> known(keys);
    for (const YamlEntry& entry : node.entries) {
      if (std::find(known.begin(), known.end(), entry.key) == known.end()) {
        Fail(entry.line, "unknown key " + Quoted(entry.key) + " in " + what_ +
                             " (known: " + Joined(known) + ")");
      }
    }
  }

  const YamlNode* Optional(std::string_view key) const { return node_.Find(key); }

  // A missing key has no line of its own, so the fault points at the line of the map that lacks
  // it.
  const YamlNode& Required(std::string_view key) const {
    const YamlNode* value = node_.Find(key);
    if (value == nullptr) Fail(node_.line, what_ + ": missing " + Quoted(key));
    return *value;
  }

  int line() const { return node_.line; }
  const std::string& what() const { return what_; }

 private:
  const YamlNode& node_;
  std::string what_;
};

// Only scalars pass, so a map or list where text is expected is a fault rather than an empty
// string. The byte bound applies to the scalar's text.
const std::string& Text(const YamlNode& node, std::string_view what,
                        size_t max_bytes = kMaxTextBytes) {
  if (node.kind != YamlNode::Kind::kScalar) {
    Fail(node.line, std::string(what) + ": a text is expected");
  }
  if (node.text.size() > max_bytes) {
    Fail(node.line, std::string(what) + ": longer than " + std::to_string(max_bytes) + " bytes");
  }
  return node.text;
}

const std::string& NonEmptyText(const YamlNode& node, std::string_view what,
                                size_t max_bytes = kMaxTextBytes) {
  const std::string& text = Text(node, what, max_bytes);
  if (text.empty()) Fail(node.line, std::string(what) + ": empty");
  return text;
}

// from_chars must consume the whole text, and a quoted scalar is refused even if it holds digits.
// Example: "12x" stops at x and fails. "-3" with a minimum of 0 fails the range check. A value too
// large for int fails with result_out_of_range.
int Number(const YamlNode& node, std::string_view what, int min, int max) {
  const std::string& text = Text(node, what);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (node.quoted || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    Fail(node.line, std::string(what) + ": a number from " + std::to_string(min) + " to " +
                        std::to_string(max) + " is expected");
  }
  return value;
}

// Matching is exact and case-sensitive, and the first match in `choices` wins. Fail never returns,
// so no return is needed after the loop.
template <class T, size_t N>
T Choice(const YamlNode& node, std::string_view what,
         const std::array<std::pair<std::string_view, T>, N>& choices) {
  const std::string& text = Text(node, what);
  std::vector<std::string_view> names;
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
    names.push_back(name);
  }
  Fail(node.line, std::string(what) + ": " + Quoted(text) + " is not one of " + Joined(names));
}

// Bounds are inclusive. For example, min 1 refuses an empty list, which lets callers use front()
// on the result.
const std::vector<YamlNode>& List(const YamlNode& node, std::string_view what, size_t min,
                                  size_t max) {
  if (node.kind != YamlNode::Kind::kList)
    Fail(node.line, std::string(what) + ": a list is expected");
  if (node.items.size() < min) {
    Fail(node.line, std::string(what) + ": at least " + std::to_string(min) + " expected");
  }
  if (node.items.size() > max) {
    Fail(node.line, std::string(what) + ": more than " + std::to_string(max));
  }
  return node.items;
}

bool IsIdByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// At most 64 bytes of ASCII letters, digits and "_", with a letter first. For example, "mirror_2"
// passes and "2nd" does not.
bool IsAddressName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (!((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Tab, CR and LF count as control bytes too, so a value checked here stays on one line.
bool HoldsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// An HTTP field name is a token (RFC 9110 section 5.1).
bool IsToken(std::string_view name) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kTokenMarks.find(c) != std::string_view::npos;
  });
}

// A default address: an http:// or https:// address (RFC 3986, as libcurl's
// URL API reads it) with no user name or password, closing with "/" so that
// templates append to it, and with no blank (the roots file separates mirrors
// with blanks).
std::string LinkProblem(std::string_view link) {
  // Checking for blanks and control bytes before parsing keeps the separator the roots file uses
  // for mirrors out of a single link. An empty return means no problem was found.
  if (std::any_of(link.begin(), link.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return "holds a blank or a control byte";
  }
  const std::optional<platform::Url> url = platform::Url::Parse(link);
  if (!url || !url->is_web()) return "is no http:// or https:// address";
  if (url->has_credentials()) return "must not hold a user name or password";
  // A query or fragment is reported with the trailing "/" message too, since either puts text
  // after the last "/".
  if (url->has_query() || url->has_fragment() || !link.ends_with("/")) {
    return "must end with \"/\"";
  }
  return {};
}

bool IsRootsFileName(std::string_view name) {
  return std::any_of(std::begin(kRootNames), std::end(kRootNames),
                     [&](const RootName& root) { return root.name == name; });
}

NamedAddress ReadAddress(std::string name, const YamlNode* links, int line, std::string_view what) {
  NamedAddress address{std::move(name), {}};
  if (!IsAddressName(address.name)) {
    Fail(line, std::string(what) + ": " + Quoted(address.name) +
                   " is not a name (ASCII letters, digits and \"_\", a letter first)");
  }
  // An absent or null `links` means no links. The list minimum of 0 lets an empty list reach the
  // rule below.
  if (links != nullptr && links->kind != YamlNode::Kind::kNull) {
    for (const YamlNode& link : List(*links, what, 0, kMaxLinks)) {
      const std::string& value = NonEmptyText(link, what);
      const std::string problem = LinkProblem(value);
      if (!problem.empty())
        Fail(link.line, std::string(what) + ": " + Quoted(value) + " " + problem);
      address.links.push_back(value);
    }
  }
  // A name the roots file defines may go without links because the roots supply its value. Any
  // other name needs at least one link.
  if (address.links.empty() && !IsRootsFileName(address.name)) {
    Fail(line, std::string(what) + ": " + Quoted(address.name) +
                   " is no roots-file name and no links are given for it");
  }
  return address;
}

// What a template may name where it is used.
struct TemplateNames {
  const SiteDefinition* site = nullptr;
  bool keyword_and_page = false;  // the search path
  bool root = true;               // {root}
  bool fields = false;            // detail rules: the row's fields
  const std::vector<DetailRule::Find>* found = nullptr;
};

TemplatePiece NamePiece(std::string_view name, bool without_slash, const TemplateNames& names,
                        int line, std::string_view what) {
  TemplatePiece piece;
  const auto fail = [&](std::string reason) {
    Fail(line, std::string(what) + ": {" + std::string(name) + "} " + reason);
  };
  // The checks run in a fixed order, so in a search path {keyword} and {page} come before the
  // other kinds, and fields come before find names. The site's addresses are tried last.
  if (names.keyword_and_page && (name == "keyword" || name == "page")) {
    piece.kind = name == "keyword" ? TemplatePiece::Kind::kKeyword : TemplatePiece::Kind::kPage;
  } else if (name == "root") {
    // Only the search path turns `root` off, because that path is appended to the root.
    if (!names.root) fail("is not needed: the path follows the root");
    piece.kind = TemplatePiece::Kind::kAddress;
    piece.text = names.site->root.name;
  } else if (names.fields &&
             std::find(kFieldNames.begin(), kFieldNames.end(), name) != kFieldNames.end()) {
    piece.kind = TemplatePiece::Kind::kField;
    // The piece's field is the name's position in kFieldNames. For example, "seeders" at index 4
    // becomes Field value 4.
    piece.field = static_cast<Field>(std::find(kFieldNames.begin(), kFieldNames.end(), name) -
                                     kFieldNames.begin());
  } else if (names.found != nullptr &&
             std::any_of(names.found->begin(), names.found->end(),
                         [&](const DetailRule::Find& find) { return find.name == name; })) {
    piece.kind = TemplatePiece::Kind::kFound;
    piece.text = std::string(name);
  } else if (names.site->Address(name) != nullptr) {
    piece.kind = TemplatePiece::Kind::kAddress;
    piece.text = std::string(name);
  } else {
    std::string known = names.keyword_and_page ? "keyword, page" : "root";
    if (names.fields) known += ", a field name";
    if (names.found != nullptr && !names.found->empty()) known += ", a name under find";
    fail("names nothing known (" + known + ", the root's name or one of addresses)");
  }
  // Only address values carry a trailing "/", so ":no-slash" on any other kind of piece is
  // refused.
  if (without_slash && piece.kind != TemplatePiece::Kind::kAddress) {
    fail("is no address, so it has no \"/\" to leave out");
  }
  piece.without_slash = without_slash;
  return piece;
}

// "{name}" and "{name:no-slash}" name values; "{{" and "}}" stand for braces.
Template ReadTemplate(const YamlNode& node, std::string_view what, const TemplateNames& names) {
  const std::string& text = Text(node, what);
  if (HoldsControlByte(text)) Fail(node.line, std::string(what) + ": holds a control byte");
  Template pieces;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) pieces.push_back({TemplatePiece::Kind::kText, std::move(literal)});
    literal.clear();
  };
  // A doubled brace is checked first, so "{{" and "}}" never open or close a name. Example:
  // "a{{b}}{keyword}" gives the text piece "a{b}" followed by a keyword piece.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal += c;
      ++i;
      continue;
    }
    if (c == '}') Fail(node.line, std::string(what) + ": a \"}\" without \"{\" (write \"}}\")");
    if (c != '{') {
      literal += c;
      continue;
    }
    // The name runs to the first "}" after the opening brace. A "{" inside it stays in the name,
    // which NamePiece then reports as unknown.
    const size_t close = text.find('}', i);
    if (close == std::string::npos) Fail(node.line, std::string(what) + ": a \"{\" without \"}\"");
    std::string_view name = std::string_view(text).substr(i + 1, close - i - 1);
    bool without_slash = false;
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
      if (name.substr(colon + 1) != "no-slash") {
        Fail(node.line, std::string(what) + ": {" + std::string(name) +
                            "}: the only modifier is \":no-slash\"");
      }
      without_slash = true;
      name = name.substr(0, colon);
    }
    // Any literal collected so far is flushed first, so the pieces keep the order of the text.
    flush();
    pieces.push_back(NamePiece(name, without_slash, names, node.line, what));
    // The loop's ++i then moves past the closing "}".
    i = close;
  }
  flush();
  return pieces;
}

bool Names(const Template& pieces, TemplatePiece::Kind kind) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](const TemplatePiece& piece) { return piece.kind == kind; });
}

// The pattern's group count; fails when RE2 does not take it.
int ReadPattern(const YamlNode& node, std::string_view what, std::string& pattern) {
  // The pattern text is written into `pattern` before it is compiled, so the caller keeps the
  // text. Only the group count is returned.
  pattern = NonEmptyText(node, what, kMaxPatternBytes);
  const auto compiled = text::CompiledRegex::Compile(pattern, false, true);
  if (compiled == nullptr || !compiled->Re2Accepts()) {
    Fail(node.line, std::string(what) + ": not a pattern RE2 takes");
  }
  return compiled->GroupCount();
}

ColumnRewrite ReadRewrite(const YamlNode& node, const TemplateNames& names) {
  const MapReader map(node, "rewrite", {"when_contains", "from", "max_bytes", "until", "address"});
  ColumnRewrite rewrite;
  rewrite.when_contains = NonEmptyText(map.Required("when_contains"), "when_contains");
  rewrite.from = NonEmptyText(map.Required("from"), "from");
  rewrite.max_bytes = Number(map.Required("max_bytes"), "max_bytes", 1, kMaxRewriteBytes);
  rewrite.until = NonEmptyText(map.Required("until"), "until");
  rewrite.address = ReadTemplate(map.Required("address"), "address", names);
  return rewrite;
}

ColumnRule ReadCell(const YamlNode& node, int groups, const TemplateNames& names) {
  const MapReader map(node, "a cell", {"field", "group", "value", "remove", "prefix", "rewrite"});
  ColumnRule cell;
  cell.line = node.line;
  // Built at compile time from kFieldNames, pairing each name with the Field of the same position.
  static constexpr auto kFields = [] {
    std::array<std::pair<std::string_view, Field>, kFieldNames.size()> fields;
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = {kFieldNames[i], static_cast<Field>(i)};
    return fields;
  }();
  cell.field = Choice(map.Required("field"), "field", kFields);
  const YamlNode* group = map.Optional("group");
  const YamlNode* value = map.Optional("value");
  // Exactly one of the two must be given. Both or neither is a fault.
  if ((group == nullptr) == (value == nullptr)) {
    Fail(node.line, "a cell: give either 'group' or 'value'");
  }
  if (group != nullptr) {
    cell.group = Number(*group, "group", 1, 99);
    // Example: with a pattern of 2 groups, "group: 3" fails as "group 3: the pattern has 2
    // groups".
    if (cell.group > groups) {
      Fail(group->line, "group " + std::to_string(cell.group) + ": the pattern has " +
                            std::to_string(groups) + (groups == 1 ? " group" : " groups"));
    }
  } else {
    cell.value = Text(*value, "value");
  }
  if (const YamlNode* remove = map.Optional("remove")) {
    for (const YamlNode& item : List(*remove, "remove", 1, kMaxRemovals)) {
      cell.remove.push_back(NonEmptyText(item, "remove"));
    }
  }
  const YamlNode* prefix = map.Optional("prefix");
  const YamlNode* rewrite = map.Optional("rewrite");
  if (prefix != nullptr && rewrite != nullptr) {
    Fail(rewrite->line, "a cell: give 'prefix' or 'rewrite', not both");
  }
  if (prefix != nullptr) cell.prefix = ReadTemplate(*prefix, "prefix", names);
  if (rewrite != nullptr) cell.rewrite = ReadRewrite(*rewrite, names);
  return cell;
}

PassRule ReadPass(const YamlNode& node, const SiteDefinition& site) {
  const MapReader map(node, "a pass", {"pattern", "rows", "cells"});
  PassRule pass;
  pass.line = node.line;
  const int groups = ReadPattern(map.Required("pattern"), "pattern", pass.pattern);
  static constexpr std::array<std::pair<std::string_view, RowRule>, 3> kRows = {{
      {"insert", RowRule::kInsert},
      {"fill", RowRule::kFill},
      {"fill-or-append", RowRule::kFillOrAppend},
  }};
  pass.rows = Choice(map.Required("rows"), "rows", kRows);
  // Cell templates get the default names only: {root} and addresses, with no fields or keyword.
  const TemplateNames names{&site};
  std::set<Field> written;
  for (const YamlNode& item : List(map.Required("cells"), "cells", 1, kMaxCellsPerPass)) {
    ColumnRule cell = ReadCell(item, groups, names);
    // The set refuses a second cell for the same field within one pass. Different passes may still
    // write the same field.
    if (!written.insert(cell.field).second) {
      Fail(cell.line, "field " + std::string(FieldName(cell.field)) + " written twice in one pass");
    }
    pass.cells.push_back(std::move(cell));
  }
  return pass;
}

SearchRule ReadSearch(const YamlNode& node, const SiteDefinition& site) {
  const MapReader map(node, "search", {"path", "page_offset", "request", "decode", "headers"});
  SearchRule search;
  TemplateNames names{&site};
  names.keyword_and_page = true;
  names.root = false;
  const YamlNode& path = map.Required("path");
  search.path = ReadTemplate(path, "path", names);
  // A path without {keyword} would send the same request for every search, so it is refused.
  if (!Names(search.path, TemplatePiece::Kind::kKeyword)) {
    Fail(path.line, "path: no {keyword}");
  }
  if (const YamlNode* offset = map.Optional("page_offset")) {
    search.page_offset = Number(*offset, "page_offset", 0, kMaxPageOffset);
  }
  static constexpr std::array<std::pair<std::string_view, RequestOperation>, 2> kRequests = {{
      {"object", RequestOperation::kObject},
      {"inet", RequestOperation::kInet},
  }};
  if (const YamlNode* request = map.Optional("request")) {
    search.request = Choice(*request, "request", kRequests);
  }
  static constexpr std::array<std::pair<std::string_view, PageDecode>, 2> kDecodes = {{
      {"plain", PageDecode::kPlain},
      {"percent", PageDecode::kPercent},
  }};
  if (const YamlNode* decode = map.Optional("decode")) {
    search.decode = Choice(*decode, "decode", kDecodes);
  }
  if (const YamlNode* headers = map.Optional("headers")) {
    if (headers->kind != YamlNode::Kind::kMap) Fail(headers->line, "headers: a map is expected");
    if (headers->entries.size() > kMaxHeaders) {
      Fail(headers->line, "headers: more than " + std::to_string(kMaxHeaders));
    }
    // Keys must be HTTP tokens, and values may hold no control bytes. This keeps CR and LF out, so
    // a header value cannot break the request into extra lines.
    for (const YamlEntry& entry : headers->entries) {
      if (!IsToken(entry.key))
        Fail(entry.line, "headers: " + Quoted(entry.key) + " is no field name");
      const std::string& value = Text(entry.value, "headers");
      if (HoldsControlByte(value)) Fail(entry.value.line, "headers: a value holds a control byte");
      search.headers.emplace_back(entry.key, value);
    }
  }
  return search;
}

DetailRule ReadDetail(const YamlNode& node, const SiteDefinition& site) {
  const MapReader map(node, "detail", {"find", "copy", "open"});
  DetailRule detail;
  if (const YamlNode* find = map.Optional("find")) {
    if (find->kind != YamlNode::Kind::kMap || find->entries.empty()) {
      Fail(find->line, "find: a map of names to patterns is expected");
    }
    if (find->entries.size() > kMaxFindValues) {
      Fail(find->line, "find: more than " + std::to_string(kMaxFindValues));
    }
    for (const YamlEntry& entry : find->entries) {
      // A find name must not clash with any other name a detail template can use. Otherwise
      // NamePiece's order would silently pick the field or address instead of the found value.
      if (!IsAddressName(entry.key) || entry.key == "root" || site.Address(entry.key) != nullptr ||
          std::find(kFieldNames.begin(), kFieldNames.end(), entry.key) != kFieldNames.end()) {
        Fail(entry.line, "find: " + Quoted(entry.key) +
                             " is not a free name (a field, root or an address has it)");
      }
      DetailRule::Find value{entry.key, {}};
      // A pattern with no group has nothing to capture, so it is refused.
      if (ReadPattern(entry.value, "find", value.pattern) < 1) {
        Fail(entry.value.line, "find: the pattern has no group to take");
      }
      detail.find.push_back(std::move(value));
    }
  }
  const YamlNode* copy = map.Optional("copy");
  const YamlNode* open = map.Optional("open");
  if ((copy == nullptr) == (open == nullptr))
    Fail(node.line, "detail: give either 'copy' or 'open'");
  detail.action = copy != nullptr ? DetailRule::Action::kCopy : DetailRule::Action::kOpen;
  TemplateNames names{&site};
  names.fields = true;
  // `found` points at detail.find, which is complete by now, so the template can name every find
  // entry.
  names.found = &detail.find;
  detail.result =
      ReadTemplate(copy != nullptr ? *copy : *open, copy != nullptr ? "copy" : "open", names);
  return detail;
}

// The line of the first byte that is not well-formed UTF-8, or 0.
int FirstBadUtf8Line(std::string_view text) {
  // The line is counted up to the first byte where the repaired copy differs from the text.
  // Example: a bad byte on the third line has two "\n" before it, giving 3.
  const std::string checked = platform::RepairUtf8(text);
  if (checked == text) return 0;
  const auto mismatch = std::mismatch(text.begin(), text.end(), checked.begin(), checked.end());
  return 1 + static_cast<int>(std::count(text.begin(), mismatch.first, '\n'));
}

SiteDefinition ReadDefinition(std::string_view text) {
  // The UTF-8 check runs before YAML parsing, so a bad file is reported by the line of its bad
  // byte.
  if (const int line = FirstBadUtf8Line(text)) Fail(line, "not UTF-8");
  const platform::YamlDocument document = platform::ParseYaml(text);
  if (!document.ok) Fail(document.error_line, document.error);
  if (document.root.kind == YamlNode::Kind::kNull) Fail(1, "empty: a definition is a map");
  const MapReader map(document.root, "the definition",
                      {"id", "caption", "kind", "encoding", "root", "links", "addresses", "search",
                       "passes", "detail"});
  SiteDefinition site;
  const YamlNode& id = map.Required("id");
  site.id = NonEmptyText(id, "id", kMaxIdBytes);
  site.id_line = id.line;
  // front() is safe because NonEmptyText has already refused an empty id.
  if (!std::all_of(site.id.begin(), site.id.end(), IsIdByte) || site.id.front() == '-') {
    Fail(id.line, "id: " + Quoted(site.id) +
                      " must be lower-case ASCII letters, digits and \"-\", not \"-\" first");
  }
  site.caption = NonEmptyText(map.Required("caption"), "caption", kMaxCaptionBytes);
  if (HoldsControlByte(site.caption)) Fail(map.Required("caption").line, "caption: a control byte");
  static constexpr std::array<std::pair<std::string_view, SiteKind>, 2> kKinds = {{
      {"resource", SiteKind::kResource},
      {"cloud", SiteKind::kCloud},
  }};
  site.kind = Choice(map.Required("kind"), "kind", kKinds);
  static constexpr std::array<std::pair<std::string_view, PageEncoding>, 3> kEncodings = {{
      {"utf-8", PageEncoding::kUtf8},
      {"gbk", PageEncoding::kGbk},
      {"gb18030", PageEncoding::kGb18030},
  }};
  if (const YamlNode* encoding = map.Optional("encoding")) {
    site.encoding = Choice(*encoding, "encoding", kEncodings);
  }
  const YamlNode& root = map.Required("root");
  // The root is read before addresses so each address key can be checked against the root name.
  // Both are in place before ReadSearch resolves template names through site.Address.
  site.root = ReadAddress(NonEmptyText(root, "root"), map.Optional("links"), root.line, "root");
  if (const YamlNode* addresses = map.Optional("addresses")) {
    if (addresses->kind != YamlNode::Kind::kMap)
      Fail(addresses->line, "addresses: a map is expected");
    if (addresses->entries.size() > kMaxAddresses) {
      Fail(addresses->line, "addresses: more than " + std::to_string(kMaxAddresses));
    }
    for (const YamlEntry& entry : addresses->entries) {
      if (entry.key == site.root.name)
        Fail(entry.line, "addresses: " + Quoted(entry.key) + " is the root");
      site.addresses.push_back(ReadAddress(entry.key, &entry.value, entry.line, "addresses"));
    }
  }
  site.search = ReadSearch(map.Required("search"), site);
  const std::vector<YamlNode>& passes = List(map.Required("passes"), "passes", 1, kMaxPasses);
  // Each pass is read against the site as filled so far, which already has its root and addresses.
  for (const YamlNode& item : passes) site.passes.push_back(ReadPass(item, site));
  // front() is safe because List required at least one pass.
  if (site.passes.front().rows == RowRule::kFill) {
    Fail(site.passes.front().line, "the first pass fills rows that no pass has inserted");
  }
  // Title and link must each be written by at least one pass of the site, though not necessarily
  // the same pass.
  for (Field needed : {Field::kTitle, Field::kLink}) {
    const bool written =
        std::any_of(site.passes.begin(), site.passes.end(), [&](const PassRule& pass) {
          return std::any_of(pass.cells.begin(), pass.cells.end(),
                             [&](const ColumnRule& cell) { return cell.field == needed; });
        });
    if (!written) {
      Fail(map.Required("passes").line, "no pass writes the " + std::string(FieldName(needed)));
    }
  }
  site.detail = ReadDetail(map.Required("detail"), site);
  return site;
}

std::string Where(std::string_view file_name, int line) {
  // A line of 0 or less gives the bare file name, as for a file refused for its size before
  // parsing.
  return line > 0 ? std::string(file_name) + ":" + std::to_string(line) : std::string(file_name);
}

}  // namespace

std::string_view FieldName(Field field) { return kFieldNames[static_cast<size_t>(field)]; }

// Example: passes writing seeders, date and seeders again give {seeders, date}, in Field order
// with duplicates removed. Number, title, size and link are left out.
std::vector<Field> SiteDefinition::ExtraFields() const {
  std::vector<Field> fields;
  for (const PassRule& pass : passes) {
    for (const ColumnRule& cell : pass.cells) {
      if (cell.field > Field::kLink) fields.push_back(cell.field);
    }
  }
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

const NamedAddress* SiteDefinition::Address(std::string_view name) const {
  // The root is matched before the other addresses. ReadDefinition refuses an address with the
  // root's name, so the two never overlap.
  if (root.name == name) return &root;
  for (const NamedAddress& address : addresses) {
    if (address.name == name) return &address;
  }
  return nullptr;
}

LoadedDefinition LoadDefinition(std::string_view text, std::string_view file_name) {
  LoadedDefinition loaded;
  // The size check comes before any parse, so an oversized file is never read as YAML.
  if (text.size() > kMaxDefinitionFileBytes) {
    loaded.error = std::string(file_name) + ": larger than 256 KiB";
    return loaded;
  }
  try {
    loaded.definition = ReadDefinition(text);
    // file_name is set only when the read succeeds. On a fault, `definition` stays empty and
    // `error` holds the message.
    loaded.definition->file_name = std::string(file_name);
  } catch (const Invalid& invalid) {
    loaded.error = Where(file_name, invalid.line) + ": " + invalid.reason;
  }
  return loaded;
}

LoadedDefinition CheckDefinitionFile(const std::string& path) {
  // One byte past the bound is read, so LoadDefinition sees a file too large.
  RegularFile read = ReadRegularFile(path, kMaxDefinitionFileBytes);
  switch (read.failure) {
    case RegularFile::Failure::kNone: return LoadDefinition(read.bytes, path);
    case RegularFile::Failure::kCannotOpen: return {std::nullopt, path + ": cannot open"};
    case RegularFile::Failure::kNotRegular: return {std::nullopt, path + ": not a regular file"};
    case RegularFile::Failure::kCannotRead: return {std::nullopt, path + ": cannot read"};
  }
  // Reached only for a failure value outside the four cases handled above.
  return {std::nullopt, path + ": cannot read"};
}

const SiteDefinition* DefinitionSet::Find(std::string_view id) const {
  for (const SiteDefinition& site : sites) {
    if (site.id == id) return &site;
  }
  return nullptr;
}

std::string UserDefinitionsFolder() {
  const std::optional<std::string> data = platform::XdgDataHome();
  // Without an XDG data home this returns "", and LoadDefinitionSet then loads the built-in sites
  // only.
  return data ? *data + "/vellox/sites" : std::string();
}

DefinitionSet LoadDefinitionSet(const std::string& user_folder) {
  DefinitionSet set;
  for (const DefinitionFile& file : BuiltInDefinitionFiles()) {
    LoadedDefinition loaded = LoadDefinition(file.text, file.name);
    // A built-in file that fails is left out with its error, and the rest still load.
    if (!loaded.ok()) {
      set.errors.push_back(std::move(loaded.error));
      continue;
    }
    loaded.definition->built_in = true;
    set.sites.push_back(std::move(*loaded.definition));
  }
  // Sites before this index are built-in. The replacement rule below uses the count to tell them
  // from sites the user added.
  const size_t built_in = set.sites.size();
  if (user_folder.empty()) return set;

  // File names first, then the files in name order: the same folder always
  // loads the same way.
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(user_folder, error);
  // A folder that is missing or cannot be opened adds no error and no user sites.
  if (error) return set;  // no folder, no user sites
  size_t looked_at = 0;
  // The non-throwing increment reports failure through `error`, which ends the listing with what
  // has been gathered so far.
  for (const auto end = std::filesystem::directory_iterator(); entries != end;
       entries.increment(error)) {
    if (error) break;
    // Every entry counts toward the cap, including subfolders and files that are not .yaml.
    if (++looked_at > kMaxFolderEntries) {
      set.errors.push_back(user_folder + ": more than " + std::to_string(kMaxFolderEntries) +
                           " entries; the rest are not looked at");
      break;
    }
    const std::string name = entries->path().filename().string();
    // Hidden files are an editor's or a tool's, not the user's sites.
    if (name.ends_with(".yaml") && !name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // The names are sorted first, so the message names the first file dropped, and the files kept
  // are always the same ones.
  if (names.size() > kMaxDefinitionFiles) {
    set.errors.push_back(user_folder + ": more than " + std::to_string(kMaxDefinitionFiles) +
                         " definition files; " + names[kMaxDefinitionFiles] +
                         " and those after it are not read");
    names.resize(kMaxDefinitionFiles);
  }
  // Holds one path per site, parallel to set.sites. An empty entry marks a built-in site that no
  // user file has replaced yet.
  std::vector<std::string> given_by(set.sites.size());  // the user file that replaced a site
  for (const std::string& name : names) {
    const std::string path = user_folder + "/" + name;
    LoadedDefinition loaded = CheckDefinitionFile(path);
    if (!loaded.ok()) {
      set.errors.push_back(std::move(loaded.error));
      continue;
    }
    SiteDefinition& site = *loaded.definition;
    const auto same =
        std::find_if(set.sites.begin(), set.sites.end(),
                     [&](const SiteDefinition& other) { return other.id == site.id; });
    // A new id is added at the end, so user sites follow the built-in ones in file-name order.
    if (same == set.sites.end()) {
      given_by.push_back(path);
      set.sites.push_back(std::move(site));
      continue;
    }
    const size_t at = static_cast<size_t>(same - set.sites.begin());
    // A duplicate is refused when its id belongs to a user-added site or to a built-in already
    // replaced. Example: a.yaml and b.yaml both giving id site2: a.yaml replaces the built-in, and
    // b.yaml is reported as given by a.yaml already.
    if (at >= built_in || !given_by[at].empty()) {
      set.errors.push_back(Where(path, site.id_line) + ": id '" + site.id + "' is given by " +
                           given_by[at] + " already");
      continue;
    }
    // The replacement takes the built-in's slot, so the catalog keeps its built-in order.
    given_by[at] = path;
    *same = std::move(site);
  }
  return set;
}

}  // namespace vellox::search
