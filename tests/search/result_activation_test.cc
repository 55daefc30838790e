/*
 * Checks how a clicked result row becomes a user action. A resource row is either copied as it
 * stands, or its detail page is fetched from a loopback test server and a download link is cut out
 * of it. A cloud row is either opened as it stands or turned into a share address built from its
 * page. ResolveResourceRow and ResolveCloudRow decide what to do, and CarryOut performs that
 * decision on a RecordingUser, whose events are compared as text ("clipboard ...", "message ...",
 * "open ..."). The server's request log, read from a per-case mark, shows which pages were
 * fetched, so each case also proves when no fetch happens.
 */
#include "search/result_activation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "tests/support/recording_user.h"
#include "tests/support/test_server.h"

namespace vellox::search {
namespace {

// Detail pages as the sites write them, served as UTF-8 on an ephemeral
// loopback port; every path asked for is recorded.
class ActivationTest : public ::testing::Test {
 protected:
  // Path and body pairs. Besides each site's normal markup, they hold hostile links (javascript:,
  // file:, one with control bytes) and variants that must yield no link, such as a missing line
  // feed or a missing SHARE_UK.
  static constexpr const char* kPages[][2] = {
      {"/site1/detail",
       R"(<a id="magnetDownload" href="magnet:?xt=urn:btih:S1" class="btn btn-primary">)"},
      {"/site3/detail", R"(<li><a href="thunder://QUFodHRwOi8vUzM=">迅雷下载</a></li>)"},
      {"/site3/upper", R"(<A HREF="THUNDER://UPPER">)"},
      {"/site5/detail", "<textarea readonly>magnet:?xt=urn:btih:S5</textarea>\n<p>"},
      {"/site5/no-line-feed", "<textarea readonly>magnet:?xt=urn:btih:S5</textarea><p>"},
      {"/site6/detail", R"(<p><a href="magnet:?xt=urn:btih:S6">使用磁力链下载</a></p>)"},
      {"/pro/file1", R"(<script>var SHARE_ID = "12"; var SHARE_UK = "34";</script>)"},
      {"/pro/no-uk", R"(<script>var SHARE_ID = "12";</script>)"},
      {"/empty", ""},
      {"/site1/script",
       R"x(<a id="magnetDownload" href="javascript:alert(1)" class="btn btn-primary">)x"},
      {"/site5/file", "<textarea readonly>file:///etc/shadow</textarea>\n"},
      {"/site6/escape",
       "<p><a href=\"magnet:?xt=urn:btih:S6\x1b]52;c;eA==\x07\">使用磁力链下载</a></p>"},
      {"/site1/ed2k",
       R"(<a id="magnetDownload" href="ED2K://|file|a|1|H|/" class="btn btn-primary">)"},
  };

  // CloudDiskRoot never needs to resolve: the professional case only records an open of the
  // address built on it, and no request is made there.
  void SetUp() override {
    for (const auto& page : kPages) {
      server_.Route(page[0],
                    testing::Respond(200, {"Content-Type: text/html; charset=utf-8"}, page[1]));
    }
    roots_.CloudDiskRoot = "http://pan.test/";
  }

  // Replaces only the first {server}, which is enough because no case text holds two.
  std::string Expand(std::string text) const {
    const size_t at = text.find("{server}");
    if (at != std::string::npos) text.replace(at, 8, server_.url(""));
    return text;
  }
  std::vector<std::string> Expand(std::vector<std::string> texts) const {
    for (auto& text : texts) text = Expand(text);
    return texts;
  }
  // The paths asked for since the last ClearRequests().
  std::vector<std::string> requested() {
    std::vector<std::string> paths;
    const auto all = server_.requests();
    for (size_t i = cleared_; i < all.size(); ++i) {
      // Query strings are cut off, so expectations name only paths.
      paths.push_back(all[i].target.substr(0, all[i].target.find('?')));
    }
    return paths;
  }
  // Keeps the current count as a mark instead of emptying the server's log; requested() then reads
  // from that mark.
  void ClearRequests() { cleared_ = server_.requests().size(); }
  // A fresh environment per case, but the cookie store and engine stay the same across the cases
  // of a test.
  SearchEnvironment Environment() { return SearchEnvironment{roots_, {*cookies_, engine_}}; }

  testing::TestServer server_;
  size_t cleared_ = 0;
  SiteRoots roots_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
};

// events lists the RecordingUser's events in order; requested lists the paths fetched, and is
// empty when the link must be used or refused without a fetch.
struct Case {
  int radio;
  std::string link;  // "{server}" stands for the test server's root
  std::vector<std::string> events;
  std::vector<std::string> requested;
  const char* why;
};

// The missing case has no route, so the server answers 404, and the message names that status; the
// closed case aims at port 1 on loopback, so its refusal never reaches the test server.
TEST_F(ActivationTest, ResourceRows) {
  const std::string copied = "message 信息：: 磁力链接已复制";
  const std::string no_link = "message 信息：: 未找到下载链接";
  const std::string choose = "message 信息：: 请选择目录";
  const std::string unsupported = "message 信息：: 不支持的链接";
  // clang-format off
  const Case cases[] = {
      {1, "{server}/site1/detail", {"clipboard magnet:?xt=urn:btih:S1", copied}, {"/site1/detail"},
       "site 1: the magnetDownload button's address"},
      {2, "magnet:?xt=urn:btih:S2", {"clipboard magnet:?xt=urn:btih:S2", copied}, {},
       "site 2: the link itself, no fetch"},
      {3, "{server}/site3/detail", {"clipboard thunder://QUFodHRwOi8vUzM=", copied}, {"/site3/detail"},
       "site 3: thunder:// and the submatch"},
      {3, "{server}/site3/upper", {"clipboard thunder://UPPER", copied}, {"/site3/upper"},
       "site 3: the pattern ignores letter case"},
      {4, "magnet:?xt=urn:btih:S4&dn=名称", {"clipboard magnet:?xt=urn:btih:S4&dn=名称", copied},
       {}, "site 4: the link itself, unchanged"},
      {5, "{server}/site5/detail", {"clipboard magnet:?xt=urn:btih:S5", copied}, {"/site5/detail"},
       "site 5: the text area followed by a line feed"},
      {5, "{server}/site5/no-line-feed", {no_link}, {"/site5/no-line-feed"},
       "site 5: no line feed after </textarea>, no link, clipboard left alone"},
      {6, "{server}/site6/detail", {"clipboard magnet:?xt=urn:btih:S6", copied}, {"/site6/detail"},
       "site 6: the link before 使用磁力链下载"},
      {3, "{server}/empty", {no_link}, {"/empty"}, "site 3: no thunder link, not \"thunder://\" alone"},
      {1, "{server}/missing", {"message 信息：: 未找到下载链接（网站返回错误 404）"}, {"/missing"},
       "an error page without the link names its status"},
      {6, "http://127.0.0.1:1/closed", {"message 信息：: 无法连接（连接被拒绝）"}, {},
       "an unreachable site says so"},
      {2, "{server}/site1/detail", {"clipboard {server}/site1/detail", copied}, {},
       "radio switched to site 2 after a site-1 search: the row's link is copied"},
      {5, "", {choose}, {}, "an empty link"},
      {1, "{server}/site1/script", {unsupported}, {"/site1/script"},
       "a page's javascript: link is not copied"},
      {5, "{server}/site5/file", {unsupported}, {"/site5/file"}, "nor a file: address"},
      {6, "{server}/site6/escape", {unsupported}, {"/site6/escape"},
       "nor a link holding a terminal sequence"},
      {1, "{server}/site1/ed2k", {"clipboard ED2K://|file|a|1|H|/", copied}, {"/site1/ed2k"},
       "ed2k:// in capitals is a download link"},
      {2, "javascript:alert(1)", {unsupported}, {}, "a row's javascript: link"},
      {4, "file:///etc/shadow", {unsupported}, {}, "a row's file: address"},
      {4, "FTP://files.example/a.mkv", {"clipboard FTP://files.example/a.mkv", copied}, {},
       "ftp:// is a download link"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ClearRequests();
    testing::RecordingUser user;
    // ResourceSiteSource turns the radio number into a source. The source, not the link's host,
    // decides whether a page is fetched: with site 2, a server address is copied, not fetched.
    CarryOut(ResolveResourceRow(ResourceSiteSource(c.radio), Expand(c.link), Environment()), user);
    EXPECT_EQ(user.events, Expand(c.events));
    EXPECT_EQ(requested(), c.requested);
  }
}

// Comprehensive rows open http links unchanged whatever the scheme's letter case, and refuse
// javascript: and bare local paths without a fetch.
TEST_F(ActivationTest, CloudRows) {
  const std::string choose = "message 信息：: 请选择目录";
  const std::string unsupported = "message 信息：: 不支持的链接";
  // clang-format off
  const Case cases[] = {
      {1, "{server}/pro/file1", {"open http://pan.test/share/link?shareid=12&uk=34"}, {"/pro/file1"},
       "professional: the share address from SHARE_ID and SHARE_UK"},
      {1, "{server}/pro/no-uk", {"message 信息：: 未找到分享链接"}, {"/pro/no-uk"},
       "professional: a page without SHARE_UK opens nothing"},
      {1, "{server}/empty", {"message 信息：: 未找到分享链接"}, {"/empty"},
       "professional: an empty page"},
      {1, "file:///etc/passwd", {unsupported}, {}, "professional: not a web address, no fetch"},
      {1, "", {choose}, {}, "professional: an empty link is not fetched"},
      {2, "https://pan.example/s/1abc?pwd=x", {"open https://pan.example/s/1abc?pwd=x"}, {},
       "comprehensive: the link unchanged"},
      {2, "HTTP://www.search.test/link?url=9", {"open HTTP://www.search.test/link?url=9"}, {},
       "comprehensive: a search engine's own link, scheme in capitals"},
      {2, "javascript:alert(1)", {unsupported}, {}, "comprehensive: javascript: is not opened"},
      {2, "/usr/bin/xterm", {unsupported}, {}, "comprehensive: a local program is not opened"},
      {2, "{server}/pro/file1", {"open {server}/pro/file1"}, {},
       "mode switched to comprehensive after a professional search: opened as it is"},
      {2, "", {choose}, {}, "comprehensive: an empty link"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ClearRequests();
    testing::RecordingUser user;
    // Radio 1 is the professional mode and any other value is comprehensive; only professional
    // rows are fetched, and only when the link is a web address.
    const Source mode = c.radio == 1 ? Source::kProfessional : Source::kComprehensive;
    CarryOut(ResolveCloudRow(mode, Expand(c.link), Environment()), user);
    EXPECT_EQ(user.events, Expand(c.events));
    EXPECT_EQ(requested(), c.requested);
  }
}

// A detail link holding Chinese goes out as its UTF-8 bytes, percent-encoded,
// as a browser sends it; what the page gives, characters outside code page
// 936 included, reaches the clipboard as itself.
TEST_F(ActivationTest, AUtf8DetailLinkGoesOutAsUtf8) {
  // The route is keyed by the percent-encoded path, so it answers only a request whose path went
  // out as encoded UTF-8: the Chinese text, the blank as %20 and the emoji's four bytes.
  server_.Route(
      "/site1/%E4%B8%AD%E6%96%87%20%F0%9F%8E%AC.html",
      testing::Respond(200, {"Content-Type: text/html; charset=utf-8"},
                       R"(<a id="magnetDownload" href="magnet:?xt=urn:btih:S1&dn=星际🎬𠀀" )"
                       R"(class="btn btn-primary">)"));
  testing::RecordingUser user;
  CarryOut(
      ResolveResourceRow(Source::kSite1, server_.url("/site1/中文 🎬.html?名=1"), Environment()),
      user);
  // Exactly one request: the encoded address is fetched once, with no retry or redirect.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.last_request().target,
            "/site1/%E4%B8%AD%E6%96%87%20%F0%9F%8E%AC.html?%E5%90%8D=1");
  // Both events, in order: the link with its dn value intact, then the copied message.
  EXPECT_EQ(user.events, (std::vector<std::string>{"clipboard magnet:?xt=urn:btih:S1&dn=星际🎬𠀀",
                                                   "message 信息：: 磁力链接已复制"}));
}

}  // namespace
}  // namespace vellox::search
