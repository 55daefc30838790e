// vellox-search resolve-film / resolve-cloud as a user runs them: the real
// binary against the sample sites on an ephemeral loopback port. Links come
// from the providers run in-process, as the window's rows would hold them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/cloud_disk_search.h"
#include "search/resource_search.h"
#include "search/result_activation.h"
#include "search/site_search.h"
#include "tests/support/recording_user.h"
#include "tests/support/run_program.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

class ResolveCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test's name make the directory unique, so concurrent runs and successive
    // tests never share a cookie or roots file.
    dir_ = std::filesystem::temp_directory_path() /
           ("vellox-resolve-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // setenv with overwrite 1 replaces any inherited value, and the spawned binary inherits these,
    // so it finds no config, data or state outside dir_.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      ::setenv(name, (dir_ / name).c_str(), 1);  // none of the user's files
    }
    // Port 0 lets the system pick a free port; Roots then gives the built-in roots moved onto that
    // port.
    ASSERT_TRUE(sites_.Start("127.0.0.1", 0));
    roots_ = sites_.Roots(search::BuiltInSiteRoots());
    // The binary learns the cloud root only through this file, and the expected professional-mode
    // prefix is built from the same CloudDiskRoot, so both sides resolve against one root.
    std::ofstream(dir_ / "sites.roots") << "CloudDiskRoot = " << roots_.CloudDiskRoot << "\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every call gets this test's cookie file and roots file in front of its own arguments; args is
  // a copy, so the caller's vector is untouched.
  ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--cookies", (dir_ / "cookies.sqlite").string(), "--roots",
                               (dir_ / "sites.roots").string()});
    return RunProgram(VELLOX_SEARCH_BINARY, args);
  }

  // The site or mode of a film site number or a cloud radio button.
  static search::Source SourceOf(bool film, int radio) {
    // Film site N maps through ResourceSiteSource; for the cloud buttons, 1 is professional and
    // any other number comprehensive.
    if (film) return search::ResourceSiteSource(radio);
    return radio == 1 ? search::Source::kProfessional : search::Source::kComprehensive;
  }

  // Column 3 of the first row a search of `source` gives.
  std::string FirstLink(search::Source source) {
    // Runs in-process with the fixture's environment, which uses the in-memory cookie store, not
    // the binary's cookie file.
    const search::SearchOutcome outcome =
        search::RunSiteSearch({source, std::string("星际"), 0, {}}, environment_);
    // An empty result makes the caller's ASSERT_FALSE fail under that case's trace.
    return outcome.rows.empty() ? std::string() : outcome.rows[0].link;
  }

  std::filesystem::path dir_;
  tools::SampleSitesServer sites_;  // stopped last, once the engine's connections are closed
  search::SiteRoots roots_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
  // Built from roots_, cookies_ and engine_, all declared above it, since members are initialized
  // in declaration order.
  search::SearchEnvironment environment_{roots_, {*cookies_, engine_}};
};

// For each film site and cloud mode, the binary must print exactly what in-process activation of
// the same row hands the user.
TEST_F(ResolveCliTest, PrintsWhatTheWindowWouldCopyOrOpen) {
  struct Case {
    bool film;
    int radio;
    const char* prefix;
  };
  // clang-format off
  const Case cases[] = {
      {true, 1, "magnet:?"}, {true, 2, "magnet:?"}, {true, 3, "thunder://"},
      {true, 4, "magnet:?"}, {true, 5, "magnet:?"}, {true, 6, "magnet:?"},
      {false, 1, "share/link?shareid="}, {false, 2, "http"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE((c.film ? "film site " : "cloud mode ") + std::to_string(c.radio));
    const search::Source source = SourceOf(c.film, c.radio);
    const std::string row_link = FirstLink(source);
    const std::string link = row_link;
    ASSERT_FALSE(link.empty());
    RecordingUser user;
    search::CarryOut(search::ResolveRow(source, row_link, environment_), user);
    ASSERT_FALSE(user.events.empty());
    // The payload follows the first space of the event; with no space, find gives npos and npos +
    // 1 wraps to 0, so the whole event is kept.
    const std::string result = user.events[0].substr(user.events[0].find(' ') + 1);
    // Professional mode expects CloudDiskRoot followed by "share/link?shareid="; film sites and
    // comprehensive mode expect the bare prefix.
    const std::string expected_prefix =
        c.film || c.radio == 2 ? std::string(c.prefix) : roots_.CloudDiskRoot + c.prefix;
    EXPECT_EQ(result.rfind(expected_prefix, 0), 0u) << result;

    // "--" ends the options, so a link is read as the operand even if it starts with "-".
    const ProgramResult run =
        c.film ? Run({"resolve-film", "--site", std::to_string(c.radio), "--", link})
               : Run({"resolve-cloud", c.radio == 1 ? "--pro" : "--all", "--", link});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, result + "\n");
    EXPECT_EQ(run.err, "");
  }
}

// Each input gives no output, one message and its status: 1 when no result is found, 3 when the
// site cannot be reached.
TEST_F(ResolveCliTest, MessagesInsteadOfAResult) {
  // A sample-site page that, as the cases require, holds neither a download nor a share link.
  const std::string page_without_links = roots_.UpdatePageUrl;
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int exit_code;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {{"resolve-film", "--site", "1", ""}, "请选择目录\n", 1, "an empty link"},
      {{"resolve-film", "--site", "3", page_without_links}, "未找到下载链接\n", 1,
       "a page without a thunder link"},
      {{"resolve-film", "--site", "5", "http://127.0.0.1:1/"}, "无法连接（连接被拒绝）\n", 3,
       "an unreachable site: no response, exit 3"},
      {{"resolve-cloud", "--pro", ""}, "请选择目录\n", 1, "professional: an empty link"},
      {{"resolve-cloud", "--pro", page_without_links}, "未找到分享链接\n", 1,
       "professional: no SHARE_ID or SHARE_UK"},
      {{"resolve-cloud", "--pro", "file:///etc/passwd"}, "不支持的链接\n", 1,
       "professional: not a web address"},
      {{"resolve-cloud", "--all", "--", "javascript:alert(1)"}, "不支持的链接\n", 1,
       "comprehensive: not a web address"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace vellox::testing
