#pragma once
// A site definition made runnable: its patterns compiled once, then used for
// every search of the site — the request address, the rows its passes cut out
// of a page, and what a double-click on one of those rows gives. The one
// interpreter of every site: a site is its definition, never code. A program
// is immutable once built: share it between threads freely.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/site_definition.h"

namespace vellox::text {
class CompiledRegex;
}

namespace vellox::search {

// The value of every address a definition names, for one search: the root
// as the mirror being asked, the others as the roots give them. One address
// each, as the roots file writes it ("http://host/").
using AddressValues = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::kMagnet) + 1;

// One row as a site's passes fill it, every field UTF-8 text.
struct SiteRow {
  std::array<std::string, kFieldCount> fields;

  std::string& operator[](Field field) { return fields[static_cast<std::size_t>(field)]; }
  const std::string& operator[](Field field) const {
    return fields[static_cast<std::size_t>(field)];
  }
  friend bool operator==(const SiteRow&, const SiteRow&) = default;
};

struct CutResult {
  std::vector<SiteRow> rows;  // in list order
  // Rows the page held beyond the cap, counted but not kept.
  std::size_t cut = 0;
};

class SiteProgram {
 public:
  // Every pattern of `definition` compiled; nullptr when one does not compile
  // (a loaded definition has been checked, so that does not happen).
  static std::shared_ptr<const SiteProgram> Compile(SiteDefinition definition);
  ~SiteProgram();

  const SiteDefinition& definition() const { return definition_; }

  // The search page's address: the root, then the path with the encoded
  // keyword and the page (the tab's zero-based counter plus the offset).
  std::string SearchAddress(const AddressValues& addresses, std::string_view encoded_keyword,
                            int page_counter) const;

  // The rows the passes cut out of `page` (UTF-8), at most `max_rows`:
  // - a pass that inserts adds a row per match, its number the match's;
  // - a pass that fills writes match i into row i - 1 when there is one;
  // - a pass that fills or appends also adds a row for a match beyond them.
  // A later pass's match i always lands on row i - 1: the k-th size of a page
  // goes with its k-th title. Matches are read one at a time, so a page of
  // millions of rows costs the rows kept, not the matches.
  CutResult CutRows(const AddressValues& addresses, std::string_view page,
                    std::size_t max_rows) const;

  // Whether a double-click fetches the row's page first.
  bool DetailFetchesPage() const { return !detail_finds_.empty(); }
  // What a double-click on `row` gives: the detail rule's result, built from
  // the row, the addresses and the first group of each pattern's first match
  // in `page` (the row's page, when DetailFetchesPage()). nullopt when a
  // pattern found nothing, or found only empty text.
  std::optional<std::string> DetailResult(const AddressValues& addresses, const SiteRow& row,
                                          std::string_view page) const;

 private:
  struct CompiledPass;
  struct CompiledFind;
  explicit SiteProgram(SiteDefinition definition);

  SiteDefinition definition_;
  std::vector<CompiledPass> passes_;
  std::vector<CompiledFind> detail_finds_;
};

// `text` with each non-overlapping `what`, left to right, taken out.
std::string RemoveAll(std::string_view text, std::string_view what);
// At most `max_bytes` of `text` from byte `start`, shortened so that it never
// ends inside a UTF-8 character.
std::string_view CutAtCharacter(std::string_view text, std::size_t start, std::size_t max_bytes);

}  // namespace vellox::search
