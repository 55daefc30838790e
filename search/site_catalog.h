#pragma once
// The sites the program knows, as compiled definitions: the built-in ones,
// each replaced by a user's file of the same id, then the sites the user's
// files add. Both front ends and the Torznab server search through one
// catalog; a site is found by its definition's id. Immutable once loaded:
// share it between threads freely.
//
// Also here: how a definition meets the roots (AddressesFor), how a fetched
// search page becomes the text its passes read (SearchPageText), and the
// bounds every search of a site keeps (SiteSearchLimits).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_request.h"
#include "search/site_definition.h"
#include "search/site_program.h"
#include "search/site_roots.h"

namespace vellox::search {

// What one site's search may take, whatever its sites and pages do.
struct SiteSearchLimits {
  // The whole search of one site, every mirror it tries included.
  std::chrono::milliseconds site_deadline{45000};
  // Each phase of each request (connect, every wait); 0 keeps the request
  // operations' own 15 s. Tests shorten it.
  int phase_timeout_ms = 0;
  // Rows one outcome keeps; those beyond are counted, not kept.
  std::size_t max_rows = 10000;
  // A search page longer than this is refused as too large, read no further:
  // real result pages are well under 1 MB, and six sites answering huge pages
  // at once must not take gigabytes.
  std::size_t max_page_bytes = std::size_t{10} << 20;
  // Mirrors of one root tried at most, in order.
  std::size_t max_mirrors = 8;
};

// Each definition's program, in the order the front ends show them.
class SiteCatalog {
 public:
  // The built-in definitions alone, compiled once.
  static std::shared_ptr<const SiteCatalog> BuiltIn();
  // The built-in definitions with the user's folder over them (see
  // LoadDefinitionSet); `errors`, when given, receives one "FILE:LINE: reason"
  // per file skipped.
  static std::shared_ptr<const SiteCatalog> Load(const std::string& user_folder,
                                                 std::vector<std::string>* errors = nullptr);
  // A catalog of exactly these definitions (tests); a definition whose
  // patterns do not compile is reported and left out.
  static std::shared_ptr<const SiteCatalog> Of(std::vector<SiteDefinition> definitions,
                                               std::vector<std::string>* errors = nullptr);

  const std::vector<std::shared_ptr<const SiteProgram>>& sites() const { return sites_; }
  // The site `id`, or nullptr.
  const SiteProgram* Find(std::string_view id) const;
  // The ids of the sites of `kind`, in order.
  std::vector<std::string> IdsOf(SiteKind kind) const;
  // The address names the definitions use that the roots file does not
  // define itself: a user's roots file may give their values too.
  std::vector<std::string> ExtraAddressNames() const;

 private:
  std::vector<std::shared_ptr<const SiteProgram>> sites_;
};

// The definition id of a built-in site or mode: "site1".."site6", "pro", "web".
std::string_view SiteIdOf(Source source);
// The radio button a built-in id stands for; nullopt for any other id.
std::optional<Source> SourceOfSite(std::string_view id);
// The id a request asks: its `site`, or its radio button's.
std::string RequestedSite(const SearchRequest& request);

// The value of every address `definition` names, for a search: a name the
// roots give (the roots file, the user's roots file) takes their value,
// otherwise the definition's own links, joined by blanks as the roots file
// writes mirrors.
AddressValues AddressesFor(const SiteDefinition& definition, const SiteRoots& roots);

// A fetched search page as the passes read it: up to its first zero byte,
// percent-decoded first when the definition says so, converted from its
// encoding to UTF-8, up to its first zero byte again and with every
// ill-formed sequence as U+FFFD.
std::string SearchPageText(const SiteDefinition& definition, std::string_view body);

// The rows of a site's page as the lists show them: columns 0..3 and the
// optional fields the site fills.
std::vector<ResultRow> ListRows(const SiteDefinition& definition, std::vector<SiteRow> rows);

// The rows `program` cuts out of a fetched `body`, at most `max_rows`:
// SearchPageText, then the passes. `cut` receives the rows left out.
std::vector<ResultRow> PageRows(const SiteProgram& program, const AddressValues& addresses,
                                std::string_view body, std::size_t max_rows = 10000,
                                std::size_t* cut = nullptr);

}  // namespace vellox::search
