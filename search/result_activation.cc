#include "search/result_activation.h"

#include <array>

#include "http/web_request_object.h"
#include "platform/curl_url.h"
#include "search/outcome_text.h"
#include "text/regex_object.h"
#include "text/utf8_text.h"

namespace vellox::search {
namespace {

// What a resource site's detail page gives: the first submatch of `pattern`,
// after `prefix`. Sites without a pattern copy the row's link itself.
struct ResourceRule {
  const char* pattern;  // UTF-8; nullptr: the link is used directly
  const char* prefix;
};

const std::array<ResourceRule, 6> kResourceRules{{
    {R"re(magnetDownload" href="(.*?)" class="btn btn-primary)re", ""},
    {nullptr, ""},
    {R"re(href="thunder://(.*?)">)re", "thunder://"},
    {nullptr, ""},
    {"readonly>(.*?)</textarea>\n", ""},
    {R"re(href="(.*?)">使用磁力链下载</a></p>)re", ""},
}};

constexpr char kCopied[] = "磁力链接已复制";
constexpr char kChoose[] = "请选择目录";
constexpr char kNoLink[] = "未找到下载链接";
constexpr char kNoShare[] = "未找到分享链接";
constexpr char kUnsupported[] = "不支持的链接";
constexpr char kShareId[] = R"re(SHARE_ID = "(.*?)";)re";
constexpr char kShareUk[] = R"re(SHARE_UK = "(.*?)";)re";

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

std::string FirstSubmatch(std::string_view pattern, const std::string& page) {
  text::RegexObject regex;
  if (!regex.Create(pattern, page, false)) return std::string();
  return regex.SubMatchText(1, 1);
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

Resolution ResolveResourceRow(Source source, const std::string& link,
                              const SearchEnvironment& environment) {
  if (link.empty()) return Show(kChoose);
  const int site = SiteNumber(source);
  if (site == 0) return Show(kUnsupported);
  const ResourceRule& rule = kResourceRules[site - 1];
  Resolution resolution{Resolution::Action::kCopy, link, kCopied, {}};
  if (rule.pattern != nullptr) {
    const std::string page = FetchPage(environment, link, resolution.fetch);
    const std::string found = FirstSubmatch(rule.pattern, page);
    // A page without the link must not wipe the user's clipboard nor claim success.
    if (found.empty()) return NothingFound(kNoLink, *resolution.fetch);
    resolution.text = std::string(rule.prefix) + found;
  }
  // A page or a row may hand out javascript:, file: or a local path: never
  // copied as a download link.
  if (!IsDownloadLink(resolution.text)) return Show(kUnsupported, resolution.fetch);
  return resolution;
}

Resolution ResolveCloudRow(Source source, const std::string& link,
                           const SearchEnvironment& environment) {
  if (link.empty()) return Show(kChoose);
  // A crafted result could carry file:, javascript: or a local program.
  if (!IsWebAddress(link) || text::HoldsControlByte(link)) return Show(kUnsupported);
  Resolution resolution{Resolution::Action::kOpen, link, {}, {}};
  if (source == Source::kProfessional) {
    const std::string page = FetchPage(environment, link, resolution.fetch);
    const std::string share_id = FirstSubmatch(kShareId, page);
    const std::string share_uk = FirstSubmatch(kShareUk, page);
    if (share_id.empty() || share_uk.empty()) return NothingFound(kNoShare, *resolution.fetch);
    resolution.text =
        environment.roots.CloudDiskRoot + "share/link?shareid=" + share_id + "&uk=" + share_uk;
    if (text::HoldsControlByte(resolution.text)) return Show(kUnsupported, resolution.fetch);
  }
  return resolution;
}

Resolution ResolveRow(Source source, const std::string& link,
                      const SearchEnvironment& environment) {
  return IsResourceSite(source) ? ResolveResourceRow(source, link, environment)
                                : ResolveCloudRow(source, link, environment);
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
