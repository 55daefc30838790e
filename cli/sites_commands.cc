/*
 * Implements the `sites` subcommands over a site catalog: listing sites, printing one definition's
 * text, checking definition files and trying a site's passes on a saved page. ShowSite and
 * TestSite both find the site through FindSite. They read the user's files through ReadRegularFile
 * with a byte cap, and ReadFailure turns a failed read into a one-line message. Every command
 * writes its result to `out` and its messages to `err`, and returns kDone or kFailed. TestSite
 * fills a SearchOutcome by hand, so the formatters and status line used for live searches print
 * its rows.
 */
#include "cli/sites_commands.h"

#include <chrono>

#include "cli/output.h"
#include "search/outcome_text.h"
#include "search/regular_file.h"
#include "search/site_definition.h"

namespace vellox::cli {
namespace {

// The exit statuses every command here returns.
constexpr int kDone = 0;
constexpr int kFailed = 2;

// The site `id`, or nullptr with a message on `err`.
const search::SiteProgram* FindSite(const search::SiteCatalog& catalog, const std::string& id,
                                    std::ostream& err) {
  const search::SiteProgram* site = catalog.Find(id);
  if (site == nullptr) {
    err << "vellox-search: no site has the id '" << id << "'; 'vellox-search sites' lists them\n";
  }
  return site;
}

// What a file the user named could not be read for, as a message.
std::string ReadFailure(const search::RegularFile& file, const std::string& named) {
  // A path that exists but is not a regular file gets the file's own `what` text after the name;
  // any other failure reads as "cannot read" plus the name.
  if (file.failure == search::RegularFile::Failure::kNotRegular) return named + " is " + file.what;
  return "cannot read " + named;
}

}  // namespace

int ListSites(const search::SiteCatalog& catalog, bool json, std::ostream& out) {
  // An empty catalog prints nothing and still succeeds.
  for (const auto& site : catalog.sites()) out << FormatSite(site->definition(), json);
  return kDone;
}

int ShowSite(const search::SiteCatalog& catalog, const std::string& id, std::ostream& out,
             std::ostream& err) {
  const search::SiteProgram* site = FindSite(catalog, id, err);
  if (site == nullptr) return kFailed;
  const search::SiteDefinition& definition = site->definition();
  // A built-in site has no file to read: its text is looked up by file name among
  // BuiltInDefinitionFiles(), and the first match is printed unchanged.
  if (definition.built_in) {
    for (const search::DefinitionFile& file : search::BuiltInDefinitionFiles()) {
      if (file.name == definition.file_name) {
        out << file.text;
        return kDone;
      }
    }
    err << "vellox-search: the built-in file of '" << id << "' is missing\n";
    return kFailed;
  }
  // The user's file as it is now, read as loading read it.
  const std::string named = "definition file '" + definition.file_name + "'";
  const search::RegularFile file =
      search::ReadRegularFile(definition.file_name, search::kMaxDefinitionFileBytes);
  if (!file.ok()) {
    err << "vellox-search: " << ReadFailure(file, named) << "\n";
    return kFailed;
  }
  // The read is capped, yet the size is checked again, so a result over the cap is refused rather
  // than printed.
  if (file.bytes.size() > search::kMaxDefinitionFileBytes) {
    err << "vellox-search: " << named << " is larger than 256 KiB\n";
    return kFailed;
  }
  out << file.bytes;
  return kDone;
}

int CheckSites(const std::vector<std::string>& files, std::ostream& err) {
  int status = kDone;
  // Every file is checked even after a failure, so one run reports all bad files; once any file
  // fails, the status stays kFailed.
  for (const std::string& path : files) {
    const search::LoadedDefinition loaded = search::CheckDefinitionFile(path);
    if (loaded.ok()) continue;
    err << loaded.error << "\n";
    status = kFailed;
  }
  return status;
}

int TestSite(const search::SiteCatalog& catalog, const search::SiteRoots& roots,
             const search::SiteSearchLimits& limits, const std::string& id,
             const std::string& page_file, bool json, std::ostream& out, std::ostream& err) {
  const search::SiteProgram* site = FindSite(catalog, id, err);
  if (site == nullptr) return kFailed;
  const std::string named = "page file '" + page_file + "'";
  // Read with the same cap-then-check as ShowSite, here against kMaxSavedPageBytes.
  const search::RegularFile page = search::ReadRegularFile(page_file, kMaxSavedPageBytes);
  if (!page.ok()) {
    err << "vellox-search: " << ReadFailure(page, named) << "\n";
    return kFailed;
  }
  if (page.bytes.size() > kMaxSavedPageBytes) {
    err << "vellox-search: " << named << " is larger than 64 MiB\n";
    return kFailed;
  }
  const search::SiteDefinition& definition = site->definition();
  search::AddressValues addresses = search::AddressesFor(definition, roots);
  // Links are made with the first mirror, as a search that it answered makes them.
  const std::vector<std::string> mirrors = search::RootAddresses(addresses[definition.root.name]);
  // Only the root entry is replaced; with no mirrors it keeps the value AddressesFor gave.
  if (!mirrors.empty()) addresses[definition.root.name] = mirrors.front();

  search::SearchOutcome outcome;
  // An id that SourceOfSite does not know falls back to kSite1.
  outcome.source = search::SourceOfSite(definition.id).value_or(search::Source::kSite1);
  outcome.site = definition.id;
  outcome.caption = definition.caption;
  outcome.root = mirrors.empty() ? std::string() : mirrors.front();
  const auto start = std::chrono::steady_clock::now();
  // Only PageRows is timed, so elapsed_ms measures cutting rows out of the saved page, not any
  // fetch. PageRows stops at limits.max_rows and fills outcome.cut, which truncated() reads below.
  outcome.rows = search::PageRows(*site, addresses, page.bytes, limits.max_rows, &outcome.cut);
  // The request is marked kOk with the page's size as its bytes, so the status line reads as it
  // does for a successful request of that size.
  outcome.request.status = http::RequestOutcome::Status::kOk;
  outcome.request.bytes = page.bytes.size();
  outcome.request.elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  out << (json ? FormatJson(outcome) : FormatRows(outcome.rows));
  err << search::StatusLine(outcome) << "\n";
  if (outcome.truncated()) err << TruncatedLine(outcome) << "\n";
  // Zero rows still succeed; only an unknown id or a failed page read fails the command.
  return kDone;
}

}  // namespace vellox::cli
