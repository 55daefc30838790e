/*
 * Checks start-up against a fake host that logs each window step and a recording user that logs
 * messages and opened pages. UpdateNotice takes the page ReadNotice fetched through the host,
 * compares the version after the marker with the one at the end of the window caption, and either
 * announces an update and stops or shows the text between the head and tail marks and goes on.
 * RunStartup chains every step, and the tests compare both logs with expected lists.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_user.h"
#include "text/utf8_text.h"

namespace vellox::app {
namespace {

// A host whose notice page and caption are given, recording the window steps.
class FakeHost : public StartupHost {
 public:
  // The default caption makes 1.1 the running version, so a page's version is judged against it
  // unless a case gives its own caption.
  FakeHost(std::string page_utf8, std::string caption = "VelloxV1.1")
      : page_(std::move(page_utf8)), caption_(std::move(caption)) {}

  // Each read is logged with its address, so a test can check that the notice page is asked for
  // once and the update page never is; the page itself comes from the constructor, not from the
  // network.
  text::Bytes ReadNoticePage(const std::string& url) override {
    steps.push_back("read " + url);
    return page_;
  }
  std::string WindowCaption() override { return std::string(caption_); }
  void FocusCloudKeyword() override { steps.push_back("focus"); }
  void ApplySkin(int number) override { steps.push_back("skin " + std::to_string(number)); }
  void RegisterHotkey() override { steps.push_back("hotkey"); }

  // Filled in call order; the tests compare it as a whole, so an extra or reordered step fails.
  std::vector<std::string> steps;

 private:
  std::string page_;
  std::string caption_;
};

// Loopback port 1 addresses: they only appear in the step log and in the opened-page event, since
// the fake host never fetches them.
search::SiteRoots Roots() {
  search::SiteRoots roots;
  roots.NoticePageUrl = "http://127.0.0.1:1/notice.html";
  roots.UpdatePageUrl = "http://127.0.0.1:1/update.html";
  return roots;
}

TEST(UpdateNoticeTest, VersionMarkerAndNotice) {
  struct Case {
    std::string page;
    std::string caption;
    bool goes_on;
    std::vector<std::string> events;
    const char* why;
  };
  // An update message is this prefix followed by the version as cut from the page, e.g. "1.2" for
  // "VelloxV1.2".
  const std::string update = "message 信息：:      请更新版本 V";
  // clang-format off
  const Case cases[] = {
      {"<p>VelloxV1.2</p>", "VelloxV1.1", false,
       {update + "1.2", "open http://127.0.0.1:1/update.html"}, "a newer version"},
      {"VelloxV1.1", "VelloxV1.1", true, {}, "the same version"},
      {"VelloxV1.0", "VelloxV1.1", true, {}, "an older version"},
      {"VelloxV1.10", "VelloxV1.1", true, {}, "only three bytes count: 1.10 reads as 1.1"},
      {"VelloxV2", "VelloxV1.1", false, {update + "2", "open http://127.0.0.1:1/update.html"},
       "the page ends inside the version"},
      {"VelloxVabc", "VelloxV1.1", true, {}, "a version that is no number reads as 0"},
      {"velloxv9.9", "VelloxV1.1", true, {}, "the marker's case counts"},
      {"<html>nothing here</html>", "VelloxV1.1", true, {}, "no marker"},
      {"", "VelloxV1.1", true, {}, "an unreachable or empty page"},
      {"VelloxV２.０", "VelloxV1.1", false, {update + "２", "open http://127.0.0.1:1/update.html"},
       "full-width digits: the three bytes hold '２', which reads as 2"},
      {"VelloxV１.２", "VelloxV1.1", true, {}, "'１' reads as 1, older than 1.1"},
      {"VelloxV1🎬", "VelloxV1.1", true, {}, "a cut never splits a character: '1' alone"},
      {"VelloxV1.2", "Vellox 9.0", true, {}, "the caption's own last three bytes are the version"},
      {"VelloxV1.1（信息头）欢迎使用（信息尾）", "VelloxV1.1", true, {"message 友情提示: 欢迎使用"},
       "head and tail: the greeting alone"},
      {"（信息头）欢迎使用", "VelloxV1.1", true, {"message 友情提示: "},
       "head without tail: an empty notice"},
      {"（信息尾）x（信息头）欢迎", "VelloxV1.1", true, {"message 友情提示: "},
       "tail before head: an empty notice"},
      {"（信息头）（信息尾）", "VelloxV1.1", true, {"message 友情提示: "}, "nothing between"},
      {"VelloxV1.5（信息头）不显示（信息尾）", "VelloxV1.1", false,
       {update + "1.5", "open http://127.0.0.1:1/update.html"},
       "an update announcement hides the notice"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeHost host(c.page, c.caption);
    testing::RecordingUser user;
    // Read and decision run on the same host, so its step log holds the read first.
    EXPECT_EQ(UpdateNotice(ReadNotice(host, Roots()), host, user, Roots()), c.goes_on);
    EXPECT_EQ(user.events, c.events);
    const std::vector<std::string> read_only = {"read http://127.0.0.1:1/notice.html"};
    const std::vector<std::string> read_and_focus = {"read http://127.0.0.1:1/notice.html",
                                                     "focus"};
    // Focus follows the read only when start-up goes on: "VelloxV1.2" against caption "VelloxV1.1"
    // returns false and leaves just the read.
    EXPECT_EQ(host.steps, c.goes_on ? read_and_focus : read_only);
  }
}

// VersionNumber reads the longest leading decimal after blanks, taking full-width digits, signs
// and spaces; anything that does not start as a number gives 0.
TEST(UpdateNoticeTest, VersionNumbers) {
  struct Case {
    std::string text;
    double value;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"1.1", 1.1, "plain"},
      {"  2", 2, "leading blanks skipped"},
      {"　３", 3, "full-width space and digit"},
      {"－１", -1, "full-width minus"},
      {"+1.", 1, "sign and a bare point"},
      {".5", 0.5, "no integer part"},
      {"1.x", 1, "the longest decimal prefix"},
      {"v1", 0, "no number at the start"},
      {"-", 0, "a sign alone"},
      {"nan", 0, "not a number word"},
      {"", 0, "empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_DOUBLE_EQ(VersionNumber(c.text), c.value);
  }
}

// A current version runs every step in the order listed; a newer one stops after the read and
// returns false, so no skin, focus or hotkey follows.
TEST(RunStartupTest, StepsInOrderAndNothingAfterAnUpdate) {
  {
    FakeHost host("VelloxV1.1");
    testing::RecordingUser user;
    EXPECT_TRUE(RunStartup(host, user, Roots()));
    EXPECT_EQ(host.steps, (std::vector<std::string>{"read http://127.0.0.1:1/notice.html", "focus",
                                                    "skin 13", "focus", "hotkey"}));
  }
  {
    FakeHost host("VelloxV1.2");
    testing::RecordingUser user;
    EXPECT_FALSE(RunStartup(host, user, Roots()));
    EXPECT_EQ(host.steps, (std::vector<std::string>{"read http://127.0.0.1:1/notice.html"}));
  }
}

}  // namespace
}  // namespace vellox::app
