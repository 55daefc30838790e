/*
 * Holds the catalog of compiled site programs and the helpers that run a site's search over them.
 * Load reads the definition set, and Of compiles each definition into a SiteProgram, dropping any
 * that fail. Find and IdsOf look programs up by id or kind. AddressesFor merges a definition's
 * addresses with the user's roots. PageRows takes a fetched body through SearchPageText, then the
 * program's CutRows, then ListRows, giving the rows the lists show.
 */
#include "search/site_catalog.h"

#include <algorithm>

#include "text/encoding.h"
#include "text/utf8_text.h"

namespace vellox::search {
namespace {

// Position i holds the id of the Source whose numeric value is i + 1. SiteIdOf and SourceOfSite
// both rely on this order, and both bound their loops by these eight entries.
constexpr std::string_view kBuiltInIds[] = {"site1", "site2", "site3", "site4",
                                            "site5", "site6", "pro",   "web"};

bool IsRootsFileName(std::string_view name) {
  return std::any_of(std::begin(kRootNames), std::end(kRootNames),
                     [&](const RootName& root) { return root.name == name; });
}

// The value the roots give `name`, or nullptr when they give none.
const std::string* RootsValue(const SiteRoots& roots, std::string_view name) {
  // Fixed root names are read through their pointer-to-member in SiteRoots. Any other name is
  // looked up in `more`, where the user's roots file puts the extra names.
  for (const RootName& root : kRootNames) {
    if (root.name == name) return &(roots.*root.field);
  }
  const auto found = roots.more.find(name);
  return found == roots.more.end() ? nullptr : &found->second;
}

// Example: links {A, B} join to "A B", the same blank-separated form the roots file uses for
// mirrors. No links gives "".
std::string JoinLinks(const std::vector<std::string>& links) {
  std::string joined;
  for (const std::string& link : links) {
    if (!joined.empty()) joined += ' ';
    joined += link;
  }
  return joined;
}

void AddAddress(AddressValues& values, const NamedAddress& address, const SiteRoots& roots) {
  const std::string* given = RootsValue(roots, address.name);
  // A root value that is present but empty counts as not given, so the definition's own links are
  // used instead.
  values[address.name] = given != nullptr && !given->empty() ? *given : JoinLinks(address.links);
}

}  // namespace

std::shared_ptr<const SiteCatalog> SiteCatalog::BuiltIn() {
  // A function-local static, so the catalog is compiled once even when several threads call at the
  // same time. The empty folder makes LoadDefinitionSet return the built-in definitions only, and
  // their errors are dropped.
  static const std::shared_ptr<const SiteCatalog> built_in = Load(std::string());
  return built_in;
}

std::shared_ptr<const SiteCatalog> SiteCatalog::Load(const std::string& user_folder,
                                                     std::vector<std::string>* errors) {
  DefinitionSet set = LoadDefinitionSet(user_folder);
  if (errors != nullptr) errors->insert(errors->end(), set.errors.begin(), set.errors.end());
  return Of(std::move(set.sites), errors);
}

std::shared_ptr<const SiteCatalog> SiteCatalog::Of(std::vector<SiteDefinition> definitions,
                                                   std::vector<std::string>* errors) {
  auto catalog = std::make_shared<SiteCatalog>();
  for (SiteDefinition& definition : definitions) {
    // The file and line are copied before the move into Compile, because the error message needs
    // them after `definition` has been moved from.
    const std::string file = definition.file_name;
    const int line = definition.id_line;
    std::shared_ptr<const SiteProgram> program = SiteProgram::Compile(std::move(definition));
    if (program == nullptr) {
      if (errors != nullptr) {
        errors->push_back(file + ":" + std::to_string(line) + ": a pattern does not compile");
      }
      continue;
    }
    catalog->sites_.push_back(std::move(program));
  }
  return catalog;
}

const SiteProgram* SiteCatalog::Find(std::string_view id) const {
  for (const auto& site : sites_) {
    if (site->definition().id == id) return site.get();
  }
  return nullptr;
}

std::vector<std::string> SiteCatalog::IdsOf(SiteKind kind) const {
  std::vector<std::string> ids;
  for (const auto& site : sites_) {
    if (site->definition().kind == kind) ids.push_back(site->definition().id);
  }
  return ids;
}

std::vector<std::string> SiteCatalog::ExtraAddressNames() const {
  std::vector<std::string> names;
  const auto note = [&](const std::string& name) {
    // Names the roots file defines itself are skipped, and each other name is kept once, in the
    // order of its first use across the sites.
    if (!IsRootsFileName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  };
  for (const auto& site : sites_) {
    note(site->definition().root.name);
    for (const NamedAddress& address : site->definition().addresses) note(address.name);
  }
  return names;
}

std::string_view SiteIdOf(Source source) {
  // A Source value of 0 or above 8 gives index −1 or 8 or more, which yields the empty view.
  // Example: value 7 gives index 6, which is "pro".
  const int index = static_cast<int>(source) - 1;
  return index >= 0 && index < 8 ? kBuiltInIds[index] : std::string_view();
}

std::optional<Source> SourceOfSite(std::string_view id) {
  for (int i = 0; i < 8; ++i) {
    if (kBuiltInIds[i] == id) return static_cast<Source>(i + 1);
  }
  return std::nullopt;
}

std::string RequestedSite(const SearchRequest& request) {
  return request.site.empty() ? std::string(SiteIdOf(request.source)) : request.site;
}

AddressValues AddressesFor(const SiteDefinition& definition, const SiteRoots& roots) {
  AddressValues values;
  AddAddress(values, definition.root, roots);
  for (const NamedAddress& address : definition.addresses) AddAddress(values, address, roots);
  return values;
}

std::string SearchPageText(const SiteDefinition& definition, std::string_view body) {
  // Everything from the first zero byte on is dropped before any decoding.
  const std::string_view page = body.substr(0, body.find('\0'));
  // Percent sequences stand for bytes of the page's own encoding.
  const std::string decoded =
      definition.search.decode == PageDecode::kPercent ? text::PercentDecode(page) : std::string();
  const std::string_view bytes = definition.search.decode == PageDecode::kPercent ? decoded : page;
  // Any encoding other than UTF-8 goes through the GBK converter, so both the gbk and gb18030
  // settings take this path.
  if (definition.encoding != PageEncoding::kUtf8) return text::PageText(text::GbkToUtf8(bytes));
  // The passes read well-formed UTF-8 only: every ill-formed sequence becomes U+FFFD.
  return text::PageText(bytes);
}

std::vector<ResultRow> ListRows(const SiteDefinition& definition, std::vector<SiteRow> rows) {
  const std::vector<Field> extras = definition.ExtraFields();
  std::vector<ResultRow> list;
  list.reserve(rows.size());
  for (SiteRow& row : rows) {
    // Moving the cells out of `row` leaves the SiteRow emptied. Extras follow ExtraFields' order,
    // so every row of one site has the same extra columns in the same order.
    ResultRow& listed = list.emplace_back();
    listed.number = std::move(row[Field::kNumber]);
    listed.title = std::move(row[Field::kTitle]);
    listed.size = std::move(row[Field::kSize]);
    listed.link = std::move(row[Field::kLink]);
    for (const Field field : extras) {
      listed.extras.emplace_back(std::string(FieldName(field)), std::move(row[field]));
    }
  }
  return list;
}

std::vector<ResultRow> PageRows(const SiteProgram& program, const AddressValues& addresses,
                                std::string_view body, std::size_t max_rows, std::size_t* cut) {
  CutResult result =
      program.CutRows(addresses, SearchPageText(program.definition(), body), max_rows);
  // `cut` is written only when the caller passes one.
  if (cut != nullptr) *cut = result.cut;
  return ListRows(program.definition(), std::move(result.rows));
}

}  // namespace vellox::search
