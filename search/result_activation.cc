#include "search/result_activation.h"

#include <array>

#include "http/web_request_object.h"
#include "search/outcome_text.h"
#include "text/encoding.h"
#include "text/regex_object.h"

namespace vellox::search {
namespace {

using text::LocalText;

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

struct Texts {
  LocalText copied = LocalText::FromUtf8("磁力链接已复制");
  LocalText choose = LocalText::FromUtf8("请选择目录");
  LocalText no_link = LocalText::FromUtf8("未找到下载链接");
  LocalText no_share = LocalText::FromUtf8("未找到分享链接");
  LocalText unsupported = LocalText::FromUtf8("不支持的链接");
  std::array<LocalText, 6> patterns;
  LocalText share_id = LocalText(R"re(SHARE_ID = "(.*?)";)re");
  LocalText share_uk = LocalText(R"re(SHARE_UK = "(.*?)";)re");

  Texts() {
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (kResourceRules[i].pattern != nullptr) {
        patterns[i] = LocalText::FromUtf8(kResourceRules[i].pattern);
      }
    }
  }
};

const Texts& T() {
  static const Texts texts;
  return texts;
}

// The page at `address` as local text; `fetch` receives what happened.
LocalText FetchPage(const SearchEnvironment& environment, const LocalText& address,
                    std::optional<http::RequestOutcome>& fetch) {
  fetch.emplace();
  return text::Utf8ToLocal(
      text::BytesAsText(http::WebRequestObject(environment.http, address, &*fetch)));
}

LocalText FirstSubmatch(const LocalText& pattern, const LocalText& page) {
  text::RegexObject regex;
  if (!regex.Create(pattern, page, false)) return LocalText();
  return regex.SubMatchText(1, 1);
}

Resolution Show(LocalText message, std::optional<http::RequestOutcome> fetch = std::nullopt) {
  return {Resolution::Action::kShow, std::move(message), {}, std::move(fetch)};
}

// A page that came and held no link says so, naming an error status; a fetch
// that got no page names its failure.
Resolution NothingFound(const LocalText& not_found, const http::RequestOutcome& fetch) {
  if (!fetch.answered()) return Show(FailureText(fetch), fetch);
  if (fetch.status == http::RequestOutcome::Status::kHttpError) {
    return Show(
        not_found + LocalText::FromUtf8("（") + HttpErrorText(fetch) + LocalText::FromUtf8("）"),
        fetch);
  }
  return Show(not_found, fetch);
}

// Whether `link` is something a download program takes: magnet:, thunder://,
// ed2k://, http://, https:// or ftp:// (ASCII case ignored), with no control
// byte that could reach a terminal or a command line with it.
bool IsDownloadLink(const LocalText& link) {
  if (text::HoldsControlByte(link)) return false;
  for (const char* scheme : {"magnet:", "thunder://", "ed2k://", "http://", "https://", "ftp://"}) {
    if (text::FindIgnoreCase(link, LocalText(scheme)) == 1) return true;
  }
  return false;
}

}  // namespace

bool IsWebAddress(const LocalText& address) {
  return text::FindIgnoreCase(address, LocalText("http://")) == 1 ||
         text::FindIgnoreCase(address, LocalText("https://")) == 1;
}

Resolution ResolveResourceRow(Source source, const LocalText& link,
                              const SearchEnvironment& environment) {
  if (link.empty()) return Show(T().choose);
  const int site = SiteNumber(source);
  if (site == 0) return Show(T().unsupported);
  const ResourceRule& rule = kResourceRules[site - 1];
  Resolution resolution{Resolution::Action::kCopy, link, T().copied, {}};
  if (rule.pattern != nullptr) {
    const LocalText page = FetchPage(environment, link, resolution.fetch);
    const LocalText found = FirstSubmatch(T().patterns[site - 1], page);
    // A page without the link must not wipe the user's clipboard nor claim success.
    if (found.empty()) return NothingFound(T().no_link, *resolution.fetch);
    resolution.text = LocalText(rule.prefix) + found;
  }
  // A page or a row may hand out javascript:, file: or a local path: never
  // copied as a download link.
  if (!IsDownloadLink(resolution.text)) return Show(T().unsupported, resolution.fetch);
  return resolution;
}

Resolution ResolveCloudRow(Source source, const LocalText& link,
                           const SearchEnvironment& environment) {
  if (link.empty()) return Show(T().choose);
  // A crafted result could carry file:, javascript: or a local program.
  if (!IsWebAddress(link) || text::HoldsControlByte(link)) return Show(T().unsupported);
  Resolution resolution{Resolution::Action::kOpen, link, {}, {}};
  if (source == Source::kProfessional) {
    const LocalText page = FetchPage(environment, link, resolution.fetch);
    const LocalText share_id = FirstSubmatch(T().share_id, page);
    const LocalText share_uk = FirstSubmatch(T().share_uk, page);
    if (share_id.empty() || share_uk.empty()) return NothingFound(T().no_share, *resolution.fetch);
    resolution.text = LocalText(environment.roots.CloudDiskRoot) +
                      LocalText("share/link?shareid=") + share_id + LocalText("&uk=") + share_uk;
    if (text::HoldsControlByte(resolution.text)) return Show(T().unsupported, resolution.fetch);
  }
  return resolution;
}

Resolution ResolveRow(Source source, const LocalText& link, const SearchEnvironment& environment) {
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
