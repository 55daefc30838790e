#pragma once
// A site as data: its definition file (YAML, see docs/site-definitions.md)
// read into a SiteDefinition, checked whole, every fault named as
// "FILE:LINE: reason". The built-in definitions are compiled in; a user's
// folder adds sites or overrides built-in ones by id. Definitions are plain
// values, immutable once loaded: share them between threads freely. Loading
// reads files and is meant for start-up or a check; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox::search {

// Bounds of what a definition may hold.
inline constexpr size_t kMaxDefinitionFileBytes = 256 * 1024;
inline constexpr size_t kMaxDefinitionFiles = 200;  // read from the user's folder
inline constexpr size_t kMaxIdBytes = 32;
inline constexpr size_t kMaxCaptionBytes = 64;
inline constexpr size_t kMaxLinks = 8;       // default addresses (mirrors) of one name
inline constexpr size_t kMaxAddresses = 16;  // further named addresses
inline constexpr size_t kMaxHeaders = 16;
inline constexpr size_t kMaxPasses = 8;
inline constexpr size_t kMaxCellsPerPass = 16;
inline constexpr size_t kMaxRemovals = 16;   // texts removed from one cell
inline constexpr size_t kMaxFindValues = 4;  // values the detail rule takes from a page
inline constexpr size_t kMaxPatternBytes = 4096;
inline constexpr size_t kMaxTextBytes = 2048;  // any other text: template, link, header value
inline constexpr int kMaxPageOffset = 1000;
inline constexpr int kMaxRewriteBytes = 4096;

enum class SiteKind {
  kResource,  // the film/resource tab: a double-click copies a link
  kCloud,     // the cloud-disk tab: a double-click opens a page
};

// What the site's pages are written in.
enum class PageEncoding { kUtf8, kGbk, kGb18030 };

// What is done to a search page before the passes read it.
enum class PageDecode {
  kPlain,    // converted from the page's encoding
  kPercent,  // percent sequences anywhere decoded first, then converted
};

// Which request operation fetches the search page.
enum class RequestOperation {
  kObject,  // the object-based request
  kInet,    // the socket-library request
};

// The columns of a result row. Number to link are the four columns every list
// has; the rest are optional fields, shown as extra columns by a site that
// fills them.
enum class Field {
  kNumber,  // 序号: the match number, written by the pass that inserts a row
  kTitle,   // 名称
  kSize,    // 大小
  kLink,    // the hidden column a double-click resolves
  kSeeders,
  kLeechers,
  kDate,
  kInfohash,
  kMagnet,
};
// "number", "title", ... as a definition writes them.
std::string_view FieldName(Field field);

// A text with names in braces, cut into pieces when loaded.
struct TemplatePiece {
  enum class Kind {
    kText,     // `text` itself
    kAddress,  // the address named `text` (its roots-file name)
    kKeyword,  // the percent-encoded keyword
    kPage,     // the tab's page counter plus the search's page_offset, in decimal
    kField,    // the row's `field` (detail rules)
    kFound,    // the value named `text` that the detail rule found
  };
  Kind kind = Kind::kText;
  std::string text;
  Field field = Field::kLink;
  // kAddress: without its closing "/" ({name:no-slash}).
  bool without_slash = false;

  friend bool operator==(const TemplatePiece&, const TemplatePiece&) = default;
};
using Template = std::vector<TemplatePiece>;

// An address by its roots-file name: the roots file and the user's roots file
// give its value by that name; `links` are the values used when none does,
// asked in order (mirrors).
struct NamedAddress {
  std::string name;
  std::vector<std::string> links;
};

struct SearchRule {
  Template path;  // appended to the site's root
  int page_offset = 0;
  RequestOperation request = RequestOperation::kObject;
  PageDecode decode = PageDecode::kPlain;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
};

// A rewrite of a cell's value into an address: when the value contains
// `when_contains`, take the piece that begins at the first `from` (empty when
// there is none), at most `max_bytes` long, up to the byte before its first
// `until`, and write `address` followed by that piece. Otherwise the value
// stays. Every comparison is byte for byte, letter case significant.
struct ColumnRewrite {
  std::string when_contains;
  std::string from;
  int max_bytes = 0;
  std::string until;
  Template address;
};

// One column written for each match of a pass: the match's `group` (or the
// literal `value` when group is 0), then each of `remove` taken out in order
// (every occurrence, left to right, each over the result of the one before),
// then `prefix` put before it, or `rewrite` applied.
struct ColumnRule {
  Field field = Field::kTitle;
  int group = 0;
  std::string value;
  std::vector<std::string> remove;
  Template prefix;
  std::optional<ColumnRewrite> rewrite;
  int line = 0;
};

enum class RowRule {
  kInsert,        // one new row per match; match i then fills it
  kFill,          // match i fills row i - 1 when there is one
  kFillOrAppend,  // as kFill, and a match beyond the rows appends one
};

// Patterns match ignoring ASCII letter case, "^" and "$" at line breaks, "."
// never a line feed, every match of the page left to right.
struct PassRule {
  std::string pattern;  // UTF-8, byte for byte as the file gives it
  RowRule rows = RowRule::kInsert;
  std::vector<ColumnRule> cells;  // written in this order
  int line = 0;
};

// What a double-click on a row does. When `find` is not empty the row's link
// is fetched as a page and each pattern's first match gives its first group as
// a value; `result` is then built and copied or opened.
struct DetailRule {
  struct Find {
    std::string name;
    std::string pattern;
  };
  enum class Action { kCopy, kOpen };
  std::vector<Find> find;
  Action action = Action::kCopy;
  Template result;
};

struct SiteDefinition {
  std::string id;       // lower-case ASCII letters, digits and "-"
  std::string caption;  // shown by the window and in the 来源 column
  SiteKind kind = SiteKind::kResource;
  PageEncoding encoding = PageEncoding::kUtf8;
  NamedAddress root;                    // the address searches go to; {root}
  std::vector<NamedAddress> addresses;  // further addresses the templates name
  SearchRule search;
  std::vector<PassRule> passes;
  DetailRule detail;
  // Where it came from: the file name alone for a built-in, the path for a user's.
  std::string file_name;
  int id_line = 0;  // the line of its id, for messages about it
  bool built_in = false;

  // The optional fields some pass writes, in Field order.
  std::vector<Field> ExtraFields() const;
  // The address `name` (the root or a further one), or nullptr.
  const NamedAddress* Address(std::string_view name) const;
};

// A definition or what is wrong with it.
struct LoadedDefinition {
  std::optional<SiteDefinition> definition;
  std::string error;  // "FILE:LINE: reason", or "FILE: reason" for the whole file
  bool ok() const { return definition.has_value(); }
};

// Reads one definition from the text of the file `file_name` (used in messages).
LoadedDefinition LoadDefinition(std::string_view text, std::string_view file_name);

// Reads and checks the definition file at `path`: what `vellox-search sites
// check FILE` reports. Only a regular file is read (a FIFO or a device is
// refused without being opened for a blocking read), never more than one byte
// past kMaxDefinitionFileBytes.
LoadedDefinition CheckDefinitionFile(const std::string& path);

// One built-in definition file as compiled in.
struct DefinitionFile {
  std::string_view name;  // e.g. "site1.yaml"
  std::string_view text;
};
// The built-in files, in the order the search tabs show them.
std::span<const DefinitionFile> BuiltInDefinitionFiles();

struct DefinitionSet {
  // The built-in sites in their order, each replaced in place by a user's file
  // of the same id; then the sites the user's files add, by file name.
  std::vector<SiteDefinition> sites;
  // One message per file skipped, "FILE:LINE: reason".
  std::vector<std::string> errors;

  const SiteDefinition* Find(std::string_view id) const;
};

// The user's folder of definitions: $XDG_DATA_HOME/vellox/sites, or empty when
// there is no data folder.
std::string UserDefinitionsFolder();

// The built-in definitions, then every "*.yaml" file of `user_folder` (none
// when it is empty or missing), at most kMaxDefinitionFiles of them by file
// name. A bad file is reported and skipped; the rest load.
DefinitionSet LoadDefinitionSet(const std::string& user_folder);

}  // namespace vellox::search
