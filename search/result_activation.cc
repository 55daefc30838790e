#include "search/result_activation.h"

#include "http/web_request_object.h"
#include "platform/curl_url.h"
#include "search/outcome_text.h"
#include "search/site_catalog.h"
#include "text/utf8_text.h"

namespace vellox::search {
namespace {

constexpr char kCopied[] = "磁力链接已复制";
constexpr char kChoose[] = "请选择目录";
constexpr char kNoLink[] = "未找到下载链接";
constexpr char kNoShare[] = "未找到分享链接";
constexpr char kUnsupported[] = "不支持的链接";

// The page at `address` as UTF-8 text; `fetch` receives what happened. The
// address goes out as the address type writes it: a character outside ASCII
// as its UTF-8 bytes, percent-encoded.
std::string FetchPage(const SearchEnvironment& environment, const std::string& address,
                      std::optional<http::RequestOutcome>& fetch) {
  fetch.emplace();
  const std::optional<platform::Url> url = platform::Url::Parse(address);
  return text::PageText(
      http::WebRequestObject(environment.http, url ? url->str() : address, &*fetch));
}

// The row as the site's passes filled it: columns 0..3 and its optional fields.
SiteRow SiteRowOf(const ResultRow& row) {
  SiteRow site_row;
  site_row[Field::kNumber] = row.number;
  site_row[Field::kTitle] = row.title;
  site_row[Field::kSize] = row.size;
  site_row[Field::kLink] = row.link;
  for (const auto& [name, value] : row.extras) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (FieldName(static_cast<Field>(i)) == name) site_row.fields[i] = value;
    }
  }
  return site_row;
}

Resolution Show(std::string message, std::optional<http::RequestOutcome> fetch = std::nullopt) {
  return {Resolution::Action::kShow, std::move(message), {}, std::move(fetch)};
}

// A page that came and held no link says so, naming an error status; a fetch
// that got no page names its failure.
Resolution NothingFound(std::string_view not_found, const http::RequestOutcome& fetch) {
  if (!fetch.answered()) return Show(FailureText(fetch), fetch);
  if (fetch.status == http::RequestOutcome::Status::kHttpError) {
    return Show(std::string(not_found) + "（" + HttpErrorText(fetch) + "）", fetch);
  }
  return Show(std::string(not_found), fetch);
}

// Whether `link` is something a download program takes: magnet:, thunder://,
// ed2k://, http://, https:// or ftp:// (ASCII case ignored), with no control
// byte that could reach a terminal or a command line with it.
bool IsDownloadLink(const std::string& link) {
  if (text::HoldsControlByte(link)) return false;
  for (const char* scheme : {"magnet:", "thunder://", "ed2k://", "http://", "https://", "ftp://"}) {
    if (text::FindIgnoreCase(link, scheme) == 1) return true;
  }
  return false;
}

}  // namespace

bool IsWebAddress(std::string_view address) { return platform::IsWebUrl(address); }

Resolution ResolveSiteRow(std::string_view site, const ResultRow& row,
                          const SearchEnvironment& environment) {
  if (row.link.empty()) return Show(kChoose);
  const SiteCatalog& catalog =
      environment.sites != nullptr ? *environment.sites : *SiteCatalog::BuiltIn();
  const SiteProgram* program = catalog.Find(site);
  if (program == nullptr) return Show(kUnsupported);
  const SiteDefinition& definition = program->definition();
  const bool opens = definition.detail.action == DetailRule::Action::kOpen;
  // A crafted result could carry file:, javascript: or a local program: a
  // page is only fetched or opened when it is a web address.
  if (opens && (!IsWebAddress(row.link) || text::HoldsControlByte(row.link))) {
    return Show(kUnsupported);
  }
  Resolution resolution{
      opens ? Resolution::Action::kOpen : Resolution::Action::kCopy, {}, opens ? "" : kCopied, {}};
  const AddressValues addresses = AddressesFor(definition, environment.roots);
  const SiteRow site_row = SiteRowOf(row);
  std::optional<std::string> result;
  if (program->DetailFetchesPage()) {
    const std::string page = FetchPage(environment, row.link, resolution.fetch);
    result = program->DetailResult(addresses, site_row, page);
    // A page without the link must not wipe the user's clipboard nor claim success.
    if (!result) return NothingFound(opens ? kNoShare : kNoLink, *resolution.fetch);
  } else {
    result = program->DetailResult(addresses, site_row, {});
    if (!result) return Show(opens ? kNoShare : kNoLink);
  }
  resolution.text = std::move(*result);
  // A page or a row may hand out javascript:, file: or a local path: never
  // copied as a download link, nor opened.
  const bool usable =
      opens ? IsWebAddress(resolution.text) && !text::HoldsControlByte(resolution.text)
            : IsDownloadLink(resolution.text);
  if (!usable) return Show(kUnsupported, resolution.fetch);
  return resolution;
}

Resolution ResolveResourceRow(Source source, const std::string& link,
                              const SearchEnvironment& environment) {
  if (!IsResourceSite(source)) return link.empty() ? Show(kChoose) : Show(kUnsupported);
  return ResolveRow(source, link, environment);
}

Resolution ResolveCloudRow(Source source, const std::string& link,
                           const SearchEnvironment& environment) {
  return ResolveRow(source, link, environment);
}

Resolution ResolveRow(Source source, const std::string& link,
                      const SearchEnvironment& environment) {
  ResultRow row;
  row.link = link;
  return ResolveSiteRow(SiteIdOf(source), row, environment);
}

void CarryOut(const Resolution& resolution, UserInteraction& user) {
  switch (resolution.action) {
    case Resolution::Action::kCopy:
      user.SetClipboardText(resolution.text);
      if (!resolution.message.empty()) user.ShowMessage(resolution.message);
      break;
    case Resolution::Action::kOpen: user.OpenInBrowser(resolution.text); break;
    case Resolution::Action::kShow: user.ShowMessage(resolution.text); break;
  }
}

}  // namespace vellox::search
