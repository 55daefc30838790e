/*
 * Generates deterministic result and detail pages in each sample site's markup and serves them
 * from an httplib server running on its own thread. Each result's texts come from a 64-bit FNV-1a
 * hash of site, page, index and keyword, so a given keyword and page always yield the same items.
 * The constructor registers one route per site's search URL shape. Each search route reads the
 * keyword and page, waits out that site's delay in WaitToAnswer, then hands off to ServeResults,
 * which maps the site's page number to a zero-based page and renders it with ResultPage. Detail
 * and plain routes answer at once. Start binds the port and launches the listener; Stop, which the
 * destructor also runs, sets stopping_ to release delayed answers, stops the server and joins the
 * thread.
 */
#include "tools/sample_sites.h"

#include <httplib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vellox::tools {
namespace {

// Pages 0 .. kFullPages - 1 are full; page kFullPages is the short last one, and any later page
// has no results (see ResultsOnPage).
constexpr int kFullPages = 3;

// The tag a result's title opens with, chosen by hash % 8.
constexpr std::array<const char*, 8> kTags{"高清",   "蓝光", "国语中字", "完整版",
                                           "纪录片", "合集", "无损原声", "双语字幕"};
// The ending a result's title closes with, chosen by (hash >> 8) % 6, so it varies independently
// of the tag.
constexpr std::array<const char*, 6> kTails{"1080P",      "4K 修复版", "720P",
                                            "导演剪辑版", "全集打包",  "🎬 特别收藏"};

// 64-bit FNV-1a, using the standard offset basis and prime. Passing a previous result as `hash`
// continues hashing, so chained calls act as one hash over the concatenated input.
uint64_t Fnv1a(std::string_view text, uint64_t hash = 1469598103934665603ull) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Hashes "site|page|index|" and then the keyword, continuing from that first hash. Any change to
// site, page, index or keyword therefore gives a different item, and repeated calls give the same
// one.
uint64_t ItemHash(SampleSite site, std::string_view keyword, int page, int index) {
  const std::string key = std::to_string(static_cast<int>(site)) + "|" + std::to_string(page) +
                          "|" + std::to_string(index) + "|";
  return Fnv1a(keyword, Fnv1a(key));
}

// Emits the low nibble, then rotates right by 4. After 16 digits the value has rotated back to
// where it started, so it is rehashed to keep digits 17 onward from repeating the first 16. For
// example, 40 digits come from three distinct 64-bit values.
std::string Hex(uint64_t value, int digits) {
  std::string out;
  for (int i = 0; i < digits; ++i) {
    out += "0123456789abcdef"[value & 0xf];
    value = (value >> 4) | (value << 60);
    if (i % 16 == 15) value = Fnv1a("x", value);
  }
  return out;
}

// Works byte by byte. UTF-8 continuation and lead bytes are all 0x80 or above, so multi-byte
// characters pass through unchanged. Apostrophes are not escaped, so the output belongs only
// inside double-quoted attributes or element text.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps only ASCII letters and digits; every other byte becomes %XX with uppercase hex, including
// '-', '.', spaces and each byte of a UTF-8 sequence. The buffer fits '%', two digits and the
// terminating NUL.
std::string PercentEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

// One result's texts; `marked` is the title with the keyword wrapped in the
// site's highlight markup.
struct Item {
  // The first 16 hex digits of the magnet's infohash; this names the detail page behind the
  // result's link.
  std::string id;
  // Contains the HTML-escaped keyword, so it can be placed in attributes as is.
  std::string title;
  // Equals `title` for sites whose switch case sets no highlight markup.
  std::string marked;
  std::string size;
  std::string magnet;
  // Kept so AppendItem can derive further per-item numbers, such as seeders and share ids, without
  // hashing again.
  uint64_t hash;
};

// Builds every field from the item's hash. For example, page 1, index 4 gives number 105. The size
// takes (hash >> 16) % 40 as gigabytes and (hash >> 24) % 100 as hundredths, so it ranges from
// "0.00 GB" to "39.99 GB". The magnet's dn carries the raw keyword percent-encoded, not the
// escaped one.
Item MakeItem(SampleSite site, std::string_view keyword, int page, int index) {
  const uint64_t hash = ItemHash(site, keyword, page, index);
  const int number = page * 100 + index + 1;
  const std::string head = std::string("[") + kTags[hash % kTags.size()] + "]";
  const std::string tail =
      std::string(" 第") + std::to_string(number) + "部 " + kTails[(hash >> 8) % kTails.size()];
  const std::string word = HtmlEscape(keyword);
  std::string open, close;
  switch (site) {
    case SampleSite::kSite5: open = "<span class=\"highlight\">", close = "</span>"; break;
    case SampleSite::kSite6: open = "<span class=\"keyword\">", close = "</span>"; break;
    case SampleSite::kPro: open = "<font color=\"red\">", close = "</font>"; break;
    case SampleSite::kWeb: open = "<em><!--red_beg-->", close = "</em>"; break;
    case SampleSite::kSite7: open = "<mark>", close = "</mark>"; break;
    default: break;
  }
  char size[32];
  std::snprintf(size, sizeof size, "%u.%02u GB", static_cast<unsigned>((hash >> 16) % 40),
                static_cast<unsigned>((hash >> 24) % 100));
  const std::string btih = Hex(hash, 40);
  return {btih.substr(0, 16),
          head + word + tail,
          head + open + word + close + tail,
          size,
          "magnet:?xt=urn:btih:" + btih + "&dn=" + PercentEncode(keyword),
          hash};
}

std::string PageHead(std::string_view title) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + std::string(title) +
         "</title>\n</head>\n<body>\n";
}

constexpr const char* kPageTail = "</body>\n</html>\n";

// Writes one result in the site's own layout. Site 1 and the web search write absolute links built
// from `origin`. The other sites write relative links, which resolve under the search page's path;
// for example, "file/ID.html" under /pro/ resolves to the /pro/file/ route. Site 6 uses CRLF line
// ends.
void AppendItem(std::string& out, SampleSite site, const Item& item, std::string_view origin) {
  switch (site) {
    case SampleSite::kSite1:
      out += "<div class=\"item\">\n<a href=\"" + std::string(origin) + "/site1/detail/" + item.id +
             ".html\" title=\"" + item.title + "\">\n<span>" + item.marked +
             "</span></a>\n<div class=\"right size\">" + item.size + "</div>\n</div>\n";
      break;
    case SampleSite::kSite2:
      out += "<ul>\n<li>" + item.title + "<span class=\"lightColor\">" + item.size +
             "</span></li>\n<li><a href=\"" + item.magnet +
             "\" class=\"download\">磁力下载</a></li>\n</ul>\n";
      break;
    case SampleSite::kSite3:
      // This site opens its bold outside the link and closes it inside.
      out += "<div class=\"item\"><b><a href=\"detail/" + item.id + ".html\" target=\"_blank\">" +
             item.title + "</b></a></div>\n<ul><li>大小: <span class=\"lightColor\">" + item.size +
             "</span></li></ul>\n";
      break;
    case SampleSite::kSite4:
      out += "<dl>\n<dt><a title=\"" + item.title + "\" target=\"_blank\">" + item.title +
             "</a> <span>" + item.size +
             "</span> &nbsp;&nbsp;<span>2026-01-01</span></dt>\n<dd><a href=\"#\">下载</a>\n"
             "             <a href=\"" +
             item.magnet + "\">磁力链接</a></dd>\n</dl>\n";
      break;
    case SampleSite::kSite5:
      out += "<div class=\"item\">\n<h4><a href=\"/detail/" + item.id + ".html\">" + item.marked +
             "</a></h4>\n<p><cite>文件大小：</cite><span class=\"label label-warning\">" +
             item.size + "</span></p>\n</div>\n";
      break;
    case SampleSite::kSite6:
      out += "<tr>\r\n        <td class=\"name\"><a href=\"detail/" + item.id +
             ".html\" target=\"_blank\">\r\n        " + item.marked +
             "</a>\r\n                </td>\r\n        <td>" + item.size + "</td>\r\n</tr>\r\n";
      break;
    case SampleSite::kSite7:
      // One table row a line, the seeders counted, the magnet on the detail page.
      out += "<tr class=\"t\"><td class=\"n\"><a href=\"t/" + item.id + ".html\">" + item.marked +
             "</a></td><td class=\"s\">" + item.size + "</td><td class=\"se\">" +
             std::to_string(item.hash % 500) + "</td></tr>\n";
      break;
    case SampleSite::kPro:
      out += "<div class=\"row\"><a href=\"file/" + item.id + ".html\"  title=\"" +
             PercentEncode(item.title) + "\"  target=\"_blank\">" + item.marked +
             "</a> <span>资料大小: " + item.size + "&nbsp;分享时间: 2026-01-01</span></div>\n";
      break;
    case SampleSite::kWeb: {
      // A nine-digit number (100000000 .. 999999999) and a four-digit share id (1000 .. 9999),
      // both derived from the item hash.
      const uint64_t uk = 100000000 + item.hash % 900000000;
      const uint64_t share = 1000 + (item.hash >> 20) % 9000;
      std::string link;
      // The hash spreads results over three link shapes, so one page mixes all three.
      switch (item.hash % 3) {
        case 0:
          link =
              "/web/link?from=baidu&uk=" + std::to_string(uk) + "&shareid=" + std::to_string(share);
          break;
        case 1: link = "/web/link?from=yunpan&id=" + item.id; break;
        default:
          link = "/web/link?from=baidu&shareid=" + std::to_string(share) +
                 "&uk=" + std::to_string(uk) + std::to_string(uk);
          break;
      }
      out +=
          "<div class=\"vrwrap\">\n<h3 class=\"vrTitle\"><a name=\"dttl\" target=\"_blank\" "
          "href=\"" +
          std::string(origin) + link + "\" id=\"uigs__" + item.id +
          "\" cacheStrategy=\"\"><!--awbg-->" + item.marked +
          "</a>  </h3>\n<div class=\"fb\"><a href=\"#\">快照</a> <span>来源: </span><a "
          "target=\"_blank\"  href=\"" +
          std::string(origin) + "/web/snapshot?id=" + item.id + "\" >网页快照</a></div>\n</div>\n";
      break;
    }
  }
}

// Must stay paired with PageFrameClose: the two sites that wrap results in a table get a table,
// and every other site gets a div.
std::string PageFrameOpen(SampleSite site) {
  switch (site) {
    case SampleSite::kSite6: return "<table class=\"data\">\r\n";
    case SampleSite::kSite7: return "<table class=\"torrents\">\n";
    default: return "<div class=\"results\">\n";
  }
}

std::string PageFrameClose(SampleSite site) {
  if (site == SampleSite::kSite6) return "</table>\r\n";
  return site == SampleSite::kSite7 ? "</table>\n" : "</div>\n";
}

const char* SiteName(SampleSite site) {
  switch (site) {
    case SampleSite::kPro: return "网盘专业搜索";
    case SampleSite::kWeb: return "网页搜索";
    default: return "资源站";
  }
}

// Accepts only a nonempty run of ASCII digits; otherwise it returns -1. The check before each
// multiply stops at roughly a million, which keeps the value within int. A -1 page later makes
// ServeResults answer 404.
int Number(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 100000) return -1;
    value = value * 10 + (c - '0');
  }
  return text.empty() ? -1 : value;
}

// Strips ASCII spaces only, first from the back and then from the front.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// Builds from the Host header the client sent, so absolute links point back to whatever address
// the client used.
std::string Origin(const httplib::Request& request) {
  return "http://" + request.get_header_value("Host");
}

void ServeHtml(httplib::Response& response, const std::string& body) {
  response.set_content(body, "text/html; charset=utf-8");
}

// site_page - page_offset turns a site's page numbering into the zero-based page. For example,
// site 1 counts from 1, so "/currentPage/1" gives page 0. A negative page, including one from an
// unparsable number, gets 404. A page past the last gets a valid page with zero results.
void ServeResults(const httplib::Request& request, httplib::Response& response, SampleSite site,
                  const std::string& keyword, int site_page, int page_offset, int per_page) {
  const int page = site_page - page_offset;
  if (page < 0) {
    response.status = 404;
    return;
  }
  ServeHtml(response,
            ResultPage(site, keyword, page, ResultsOnPage(page, per_page), Origin(request)));
}

}  // namespace

// Full pages hold per_page results; the last page holds (per_page + 1) / 2 + 1. For example,
// per_page 10 gives 10, 10, 10, then 6.
int ResultsOnPage(int page, int per_page) {
  if (page < 0 || page > kFullPages) return 0;
  return page < kFullPages ? per_page : (per_page + 1) / 2 + 1;
}

std::string ResultPage(SampleSite site, std::string_view keyword, int page, int count,
                       std::string_view origin) {
  // The escaped keyword goes into the page title. The count shown in the summary is this page's
  // count, not a total across pages.
  std::string out = PageHead(HtmlEscape(keyword) + " - " + SiteName(site));
  out += "<p class=\"summary\">共找到 " + std::to_string(count) + " 条结果</p>\n";
  out += PageFrameOpen(site);
  for (int i = 0; i < count; ++i) AppendItem(out, site, MakeItem(site, keyword, page, i), origin);
  out += PageFrameClose(site);
  return out + kPageTail;
}

// The hash depends only on `id`, so a detail page's links match whenever the same id is requested
// again. Sites without a case of their own get a bare magnet paragraph.
std::string DetailPage(SampleSite site, std::string_view id) {
  const uint64_t hash = Fnv1a(id);
  const std::string magnet = "magnet:?xt=urn:btih:" + Hex(hash, 40);
  std::string out = PageHead("详情");
  switch (site) {
    case SampleSite::kSite1:
      out += "<div class=\"download\"><a id=\"magnetDownload\" href=\"" + magnet +
             "\" class=\"btn btn-primary\">磁力下载</a></div>\n";
      break;
    case SampleSite::kSite3:
      out += "<p>迅雷下载: <a href=\"thunder://" + Hex(hash, 24) + "\">迅雷下载</a></p>\n";
      break;
    case SampleSite::kSite5:
      out += "<textarea class=\"form-control\" rows=\"3\" readonly>" + magnet + "</textarea>\n";
      break;
    case SampleSite::kSite6: out += "<p><a href=\"" + magnet + "\">使用磁力链下载</a></p>\n"; break;
    case SampleSite::kSite7:
      out += "<p class=\"links\"><a class=\"magnet\" href=\"" + magnet + "\">磁力链接</a></p>\n";
      break;
    case SampleSite::kPro:
      out += "<script>\nvar SHARE_ID = \"" + std::to_string(100000 + hash % 900000) +
             "\";\nvar SHARE_UK = \"" + std::to_string(1000000000 + (hash >> 20) % 900000000) +
             "\";\n</script>\n";
      break;
    default: out += "<p>" + magnet + "</p>\n"; break;
  }
  return out + kPageTail;
}

SampleSitesServer::SampleSitesServer(int per_page)
    : server_(std::make_unique<httplib::Server>()), per_page_(per_page) {
  httplib::Server& s = *server_;
  s.set_keep_alive_timeout(1);  // stopping waits out an idle kept-alive connection
  // Headers and body go out as separate writes; without this, Nagle holds the
  // body of a kept-alive response until the client's delayed ACK.
  s.set_tcp_nodelay(true);
  using Req = httplib::Request;
  using Res = httplib::Response;
  // Each search route runs WaitToAnswer before rendering. Only result pages are delayed; detail
  // and plain pages answer immediately.
  s.Get(R"(/site1/search/(.*)/currentPage/(\d+))", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite1);
    ServeResults(q, r, SampleSite::kSite1, q.matches[1], Number(q.matches[2]), 1, per_page_);
  });
  s.Get(R"(/site2/baike/(.*)/(\d+)-1\.html)", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite2);
    ServeResults(q, r, SampleSite::kSite2, q.matches[1], Number(q.matches[2]), 0, per_page_);
  });
  s.Get(R"(/site3/search/(.*)/(\d+)-1\.html)", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite3);
    ServeResults(q, r, SampleSite::kSite3, q.matches[1], Number(q.matches[2]), 0, per_page_);
  });
  s.Get(R"(/site4/list/(.*)-s1d-(\d+)\.html)", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite4);
    ServeResults(q, r, SampleSite::kSite4, q.matches[1], Number(q.matches[2]), 0, per_page_);
  });
  s.Get(R"(/site5/search/(.*)_ctime_(\d+)\.html)", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite5);
    ServeResults(q, r, SampleSite::kSite5, q.matches[1], Number(q.matches[2]), 0, per_page_);
  });
  s.Get("/site6/search.php", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite6);
    ServeResults(q, r, SampleSite::kSite6, q.get_param_value("keyword"),
                 Number(q.get_param_value("page")), 0, per_page_);
  });
  // Pages counted from 1.
  s.Get("/site7/q", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kSite7);
    ServeResults(q, r, SampleSite::kSite7, q.get_param_value("kw"), Number(q.get_param_value("pg")),
                 1, per_page_);
  });
  s.Get(R"(/site7/t/(.+)\.html)", [](const Req& q, Res& r) {
    ServeHtml(r, DetailPage(SampleSite::kSite7, q.matches[1].str()));
  });
  // The captured digit 1..6 converts directly to the enum because kSite1 is 1.
  s.Get(R"(/site([1-6])/detail/(.+)\.html)", [](const Req& q, Res& r) {
    ServeHtml(r, DetailPage(static_cast<SampleSite>(Number(q.matches[1])), q.matches[2].str()));
  });
  s.Get("/pro/search.asp", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kPro);
    ServeResults(q, r, SampleSite::kPro, q.get_param_value("wd"), Number(q.get_param_value("page")),
                 0, per_page_);
  });
  s.Get(R"(/pro/file/(.+)\.html)", [](const Req& q, Res& r) {
    ServeHtml(r, DetailPage(SampleSite::kPro, q.matches[1].str()));
  });
  s.Get("/web/web", [this](const Req& q, Res& r) {
    WaitToAnswer(SampleSite::kWeb);
    ServeResults(q, r, SampleSite::kWeb, Trimmed(q.get_param_value("query")),
                 Number(q.get_param_value("page")), 0, per_page_);
  });
  // Captures string literals, which have static storage, so each handler can hold plain pointers.
  const auto plain_page = [](const char* title, const char* body) {
    return [title, body](const Req&, Res& r) {
      ServeHtml(r, PageHead(title) + "<p>" + body + "</p>\n" + kPageTail);
    };
  };
  s.Get("/web/link", plain_page("分享", "示例网盘分享页"));
  s.Get("/web/snapshot", plain_page("网页快照", "示例网页快照"));
  s.Get("/pan/share/home", plain_page("分享主页", "示例网盘用户的分享主页"));
  s.Get("/pan/share/link", plain_page("分享文件", "示例网盘分享文件"));
  s.Get("/notice.html",
        plain_page("公告", "VelloxV1.1 （信息头）欢迎使用 Vellox 示例站点（信息尾）"));
  s.Get("/update.html", plain_page("下载新版本", "示例站点的新版本下载页"));
}

SampleSitesServer::~SampleSitesServer() { Stop(); }

void SampleSitesServer::SetAnswerDelay(SampleSite site, std::chrono::milliseconds delay) {
  // Indexed by the enum's value, 1..9, which fits the array of 10. Atomic stores let any thread
  // change a delay while requests are waiting.
  delays_ms_[static_cast<size_t>(site)].store(static_cast<int>(delay.count()));
}

// Waits out the site's delay as it stands now: a shorter delay set meanwhile,
// or a server stopping, ends the wait.
void SampleSitesServer::WaitToAnswer(SampleSite site) const {
  const auto start = std::chrono::steady_clock::now();
  // Rereads the delay every 2 ms instead of sleeping once. A delay changed mid-wait, or a Stop,
  // therefore takes effect within a few milliseconds.
  while (!stopping_.load()) {
    const auto delay = std::chrono::milliseconds(delays_ms_[static_cast<size_t>(site)].load());
    if (std::chrono::steady_clock::now() - start >= delay) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool SampleSitesServer::Start(const std::string& host, int port) {
  // Stops and joins any earlier listener before stopping_ is cleared. Clearing it first could
  // leave the old thread's delayed answers waiting.
  Stop();
  stopping_ = false;
  if (port == 0) {
    // bind_to_any_port reports failure with a non-positive value, which is why it is checked here.
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port(host, port)) return false;
    port_ = port;
  }
  host_ = host;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Wait for the listener so that Stop() never races its start.
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

// Returns at once when no listener thread runs, so calling it twice, or from the destructor after
// an explicit Stop, is harmless.
void SampleSitesServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;  // releases answers still waiting out a delay
  server_->stop();
  thread_.join();
}

// Builds the origin from the bound host_ and port_, not from any request. `base` is copied first,
// so fields not overwritten here keep their values.
search::SiteRoots SampleSitesServer::Roots(const search::SiteRoots& base) const {
  const std::string origin = "http://" + host_ + ":" + std::to_string(port_);
  search::SiteRoots roots = base;
  roots.ResourceSiteRoot1 = origin + "/site1/";
  roots.ResourceSiteRoot2 = origin + "/site2/";
  roots.ResourceSiteRoot3 = origin + "/site3/";
  roots.ResourceSiteRoot4 = origin + "/site4/";
  roots.ResourceSiteRoot5 = origin + "/site5/";
  roots.ResourceSiteRoot6 = origin + "/site6/";
  roots.more["ResourceSiteRoot7"] = origin + "/site7/";
  roots.ProSearchRoot = origin + "/pro/";
  roots.WebSearchRoot = origin + "/web/";
  roots.CloudDiskRoot = origin + "/pan/";
  roots.NoticePageUrl = origin + "/notice.html";
  roots.UpdatePageUrl = origin + "/update.html";
  return roots;
}

}  // namespace vellox::tools
