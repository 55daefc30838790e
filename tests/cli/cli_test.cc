// vellox-search as a user runs it: the real binary against the sample sites and
// against a fixture page server, both on loopback ports of their own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "search/site_roots.h"
#include "tests/support/page_server.h"
#include "tests/support/run_program.h"
#include "tests/support/test_home.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

std::string RootsFileText(const search::SiteRoots& roots) {
  // All nine roots are written. The comment line, the ProSearchRoot line with leading spaces, no
  // spaces around '=' and trailing spaces, and the blank line before CloudDiskRoot mean every
  // roots file written this way also checks that the parser accepts comments, blank lines and
  // surrounding whitespace.
  return "# written by the test\n"
         "ResourceSiteRoot1 = " +
         roots.ResourceSiteRoot1 +
         "\n"
         "ResourceSiteRoot2 = " +
         roots.ResourceSiteRoot2 +
         "\n"
         "ResourceSiteRoot3 = " +
         roots.ResourceSiteRoot3 +
         "\n"
         "ResourceSiteRoot4 = " +
         roots.ResourceSiteRoot4 +
         "\n"
         "ResourceSiteRoot5 = " +
         roots.ResourceSiteRoot5 +
         "\n"
         "ResourceSiteRoot6 = " +
         roots.ResourceSiteRoot6 +
         "\n"
         "  ProSearchRoot=" +
         roots.ProSearchRoot +
         "  \n"
         "WebSearchRoot = " +
         roots.WebSearchRoot +
         "\n"
         "\n"
         "CloudDiskRoot = " +
         roots.CloudDiskRoot + "\n";
}

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    dir_ = MakeTestHome("vellox-cli-test-");
    // Port 0 lets the system choose a free port, and the roots built below are taken from the
    // server after it has started.
    EXPECT_TRUE(sites_.Start("127.0.0.1", 0));
    // The sample server's roots are derived from the built-in roots.
    sample_roots_ =
        WriteFile("sample.roots", RootsFileText(sites_.Roots(search::BuiltInSiteRoots())));
    // pages_ needs no Start call here. Its Roots send every site to the fixture page server.
    fixture_roots_ = WriteFile("fixture.roots", RootsFileText(pages_.Roots()));
  }
  // This also removes the cookie store and every roots file the test wrote.
  ~CliTest() override { std::filesystem::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps the bytes exactly as given, such as the 0xfe run used as garbage later.
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // vellox-search with its own cookie store and `roots`.
  ProgramResult Run(const std::string& roots, std::vector<std::string> args) {
    // Every run shares one store inside dir_, so a test never touches a real user's cookies. The
    // default-store test calls RunProgram directly to avoid this option.
    std::vector<std::string> all{"--cookies", (dir_ / "cookies.sqlite").string()};
    // An empty roots path leaves out --roots, so the program falls back to the user's roots file
    // or the built-in roots.
    if (!roots.empty()) all.insert(all.end(), {"--roots", roots});
    // The caller's arguments follow the two global options.
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(VELLOX_SEARCH_BINARY, all);
  }

  std::filesystem::path dir_;
  tools::SampleSitesServer sites_;
  PageServer pages_;
  std::string sample_roots_;
  std::string fixture_roots_;
};

// For each site and each cloud mode, a padded keyword after "--" must give ten tab-separated rows:
// a running number, a title holding the keyword with no markup left, a non-empty size, and a link
// with the expected start.
TEST_F(CliTest, EverySiteAndModeListsCompleteRows) {
  // clang-format off
  struct Case {
    std::vector<std::string> args;
    const char* link_start;
    const char* why;
  } cases[] = {
      {{"film", "--site", "1"}, "http://127.0.0.1:", "site 1: detail page as found"},
      {{"film", "--site", "2"}, "magnet:?xt=", "site 2: magnet as found"},
      {{"film", "--site", "3"}, "http://127.0.0.1:", "site 3: under its root"},
      {{"film", "--site", "4"}, "magnet:?xt=", "site 4: magnet as found"},
      {{"film", "--site", "5"}, "http://127.0.0.1:", "site 5: under its root"},
      {{"film", "--site", "6"}, "http://127.0.0.1:", "site 6: under its root"},
      {{"cloud", "--pro"}, "http://127.0.0.1:", "professional: under its root"},
      {{"cloud", "--all"}, "http://127.0.0.1:", "comprehensive: engine or share-home links"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--", "  星际 穿越 "});
    const ProgramResult result = Run(sample_roots_, args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 10u) << result.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto fields = Fields(lines[i]);
      ASSERT_EQ(fields.size(), 4u) << lines[i];
      // Row numbers count from 1 in output order.
      EXPECT_EQ(fields[0], std::to_string(i + 1));
      EXPECT_NE(fields[1].find("星际 穿越"), std::string::npos) << lines[i];
      EXPECT_EQ(fields[1].find('<'), std::string::npos) << "markup left in " << lines[i];
      EXPECT_FALSE(fields[2].empty()) << lines[i];
      // rfind with position 0 only matches at the start, so this checks that the link begins with
      // link_start.
      EXPECT_EQ(fields[3].rfind(c.link_start, 0), 0u) << lines[i];
    }
  }
}

// On a short last page only the remaining six rows are printed. One page further there are no rows
// at all, and that is still exit 0, not an error.
TEST_F(CliTest, PagesEndAfterTheLastOne) {
  // clang-format off
  struct Case {
    std::vector<std::string> args;
    size_t lines;
    const char* why;
  } cases[] = {
      {{"film", "--site", "1", "--page", "3", "abc"}, 6, "site 1: the short last page"},
      {{"film", "--site", "1", "--page", "4", "abc"}, 0, "site 1: past the last page"},
      {{"film", "--site", "6", "--page", "3", "abc"}, 6, "site 6: the short last page"},
      {{"cloud", "--all", "--page", "4", "abc"}, 0, "comprehensive: past the last page"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult result = Run(sample_roots_, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Lines(result.out).size(), c.lines);
  }
}

TEST_F(CliTest, CellsAreEscapedAndJoinedByTabs) {
  // The first item's title holds a backslash, a tab, a CR, Chinese text and the control bytes ESC,
  // BEL, BS and DEL. The second item has an empty size span and there is a single download link.
  pages_.Serve(
      "<ul>\n<li>a\\b\tc\rd中\x1b[2J\x07\x08\x7f<span class=\"lightColor\">1 GB</span>\n"
      "<ul>\n<li><span class=\"lightColor\"></span>\n"
      "<a href=\"magnet:?x\" class=\"download\">");
  const ProgramResult result = Run(fixture_roots_, {"film", "--site", "2", "abc"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Expected result: the backslash is doubled, the tab and CR become \t and \r, each control byte
  // becomes \xNN, and the Chinese is kept. The single link is listed on row 1, and row 2 still
  // prints all four columns, three of them empty.
  EXPECT_EQ(result.out, "1\ta\\\\b\\tc\\rd中\\x1b[2J\\x07\\x08\\x7f\t1 GB\tmagnet:?x\n2\t\t\t\n");
}

// Characters code page 936 lacks reach the terminal as themselves, in TSV and
// in --json alike; bytes of a page that are no UTF-8 become U+FFFD.
TEST_F(CliTest, CharactersOutsideCodePage936ReachTheOutput) {
  // Sites 1 and 5 both get a keyword with U+20000. Each runs twice, as TSV and as --json, and the
  // two outputs are compared row by row.
  for (const char* site : {"1", "5"}) {
    SCOPED_TRACE(site);
    const ProgramResult tsv = Run(sample_roots_, {"film", "--site", site, "星际 𠀀"});
    EXPECT_EQ(tsv.exit_code, 0) << tsv.err;
    const ProgramResult json = Run(sample_roots_, {"--json", "film", "--site", site, "星际 𠀀"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // A single-site --json run prints one object; its rows array must match the TSV lines one for
    // one.
    const auto rows = nlohmann::json::parse(json.out)["rows"];
    const auto lines = Lines(tsv.out);
    ASSERT_EQ(lines.size(), rows.size());
    int clappers = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string title = Fields(lines[i])[1];
      EXPECT_EQ(rows[i]["title"], title);
      EXPECT_NE(title.find("星际 𠀀"), std::string::npos) << title;
      // A '?' would mean a character was replaced while converting.
      EXPECT_EQ(title.find('?'), std::string::npos) << title;
      // The clapper board emoji is another character outside code page 936; at least one title per
      // site must carry it through.
      clappers += title.find("🎬 特别收藏") != std::string::npos;
    }
    EXPECT_GT(clappers, 0) << tsv.out;
  }
  // Bytes that are not valid UTF-8: a lone 0xFF, then 0xE4 0xB8, a three-byte lead cut off by 'z'.
  pages_.Serve("<ul>\n<li>a\xFF\xE4\xB8z<span class=\"lightColor\">1 GB</span>\n");
  const ProgramResult broken = Run(fixture_roots_, {"film", "--site", "2", "abc"});
  // Each bad part becomes one U+FFFD: "a", U+FFFD for 0xFF, U+FFFD for the cut-off pair, then "z".
  // With no link, the last column is empty.
  EXPECT_EQ(broken.out, "1\ta\uFFFD\uFFFDz\t1 GB\t\n");
}

TEST_F(CliTest, KeywordAfterDoubleDashMayStartWithADash) {
  // An empty page means no rows, so the test only checks that the request was sent and what it
  // was.
  pages_.Serve("");
  const ProgramResult result = Run(fixture_roots_, {"cloud", "--pro", "--", "-abc"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(pages_.targets().size(), 1u);
  // Exactly one request was made. The dash-led keyword is sent as is in wd, and the first page is
  // sent as page=0.
  EXPECT_EQ(pages_.targets()[0], "/pro/search.asp?wd=-abc&page=0");
}

// Exit 0 when the site gave a final response, 3 when it gave none; one status
// line on stderr either way.
TEST_F(CliTest, ExitCodeAndStatusLineSayWhatHappened) {
  std::string gone_roots;
  {
    // The roots file is written while this server is alive. The test relies on its port refusing
    // connections once the server is destroyed at the end of the block.
    PageServer gone;
    gone_roots = WriteFile("gone.roots", RootsFileText(gone.Roots()));
  }
  // clang-format off
  struct Case {
    std::string roots;
    std::vector<std::string> args;
    int status;           // what the fixture server answers with
    std::string body;
    int exit_code;
    std::string err;      // the status line's start
    const char* why;
  } cases[] = {
      {sample_roots_, {"film", "--site", "3", "abc"}, 200, "", 0, "资源站3：10 条结果，",
       "rows from a page"},
      {fixture_roots_, {"cloud", "--pro", "abc"}, 200, "<html></html>", 0, "专业搜索：没有找到结果\n",
       "a page without results"},
      {fixture_roots_, {"film", "--site", "1", "abc"}, 500, "", 0, "资源站1：网站返回错误 500\n",
       "an error page is still a response"},
      {gone_roots, {"film", "--site", "3", "abc"}, 200, "", 3, "资源站3：无法连接（连接被拒绝）\n",
       "nothing listens: no response"},
      {gone_roots, {"cloud", "--all", "abc"}, 200, "", 3, "综合搜索：无法连接（连接被拒绝）\n",
       "the cloud tab's request too"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case sets the fixture's reply. Cases that use the sample or gone roots never ask the
    // fixture, so for them this has no effect.
    pages_.Serve(c.body, c.status);
    const ProgramResult result = Run(c.roots, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // Only the start of the status line is compared, since the text after the count can vary.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    // stderr holds exactly one newline, so there is exactly one status line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST_F(CliTest, JsonHoldsTheOutcomeOnOneLine) {
  const ProgramResult answered = Run(sample_roots_, {"--json", "film", "--site", "3", "星际"});
  EXPECT_EQ(answered.exit_code, 0) << answered.err;
  // The whole JSON outcome, rows included, must fit on one line.
  ASSERT_EQ(Lines(answered.out).size(), 1u) << answered.out;
  EXPECT_NE(answered.out.find("\"source\":\"资源站3\""), std::string::npos)
      << "Chinese written as UTF-8, not escaped: " << answered.out;
  // ordered_json keeps the keys in the order they were written, so the check below covers key
  // order and not only whether each key is present.
  const auto json = nlohmann::ordered_json::parse(answered.out);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // Only the first six keys are fixed, so more keys may follow them.
  ASSERT_GE(keys.size(), 6u);
  EXPECT_EQ(
      std::vector<std::string>(keys.begin(), keys.begin() + 6),
      (std::vector<std::string>{"source", "status", "http_status", "root", "elapsed_ms", "rows"}));
  EXPECT_EQ(json["status"], "ok");
  EXPECT_EQ(json["http_status"], 200);
  EXPECT_EQ(json["root"], sites_.Roots(search::BuiltInSiteRoots()).ResourceSiteRoot3);
  EXPECT_TRUE(json["elapsed_ms"].is_number());
  ASSERT_EQ(json["rows"].size(), 10u);
  const auto& row = json["rows"][0];
  // The row number is a JSON string, "1", not a number.
  EXPECT_EQ(row["number"], "1");
  EXPECT_NE(row["title"].get<std::string>().find("星际"), std::string::npos);
  EXPECT_FALSE(row["size"].get<std::string>().empty());
  // Each link starts with the reported root, which is the sample server's site 3 root.
  EXPECT_EQ(row["link"].get<std::string>().rfind(json["root"].get<std::string>(), 0), 0u);

  // The same trick as in the exit-code test: a roots file left pointing at a port whose server has
  // been destroyed.
  std::string gone_roots;
  {
    PageServer gone;
    gone_roots = WriteFile("gone.roots", RootsFileText(gone.Roots()));
  }
  const ProgramResult failed = Run(gone_roots, {"--json", "cloud", "--pro", "abc"});
  EXPECT_EQ(failed.exit_code, 3);
  const auto failure = nlohmann::json::parse(failed.out);
  EXPECT_EQ(failure["source"], "专业搜索");
  EXPECT_EQ(failure["status"], "unreachable");
  // No response means http_status is null, not 0. The status is "unreachable", and the exit code
  // is 3.
  EXPECT_TRUE(failure["http_status"].is_null());
  EXPECT_TRUE(failure["rows"].empty());
}

// Several sites are asked at the same time; their rows come grouped by site in
// ascending order, each with its site number, and one status line per site.
TEST_F(CliTest, SeveralSitesAtOnce) {
  // Site 4 is pointed at port 1, where the test expects the connection to be refused. Site 2 is
  // slowed by 300 ms, so it would finish last if rows were printed as they arrive.
  search::SiteRoots roots = sites_.Roots(search::BuiltInSiteRoots());
  roots.ResourceSiteRoot4 = "http://127.0.0.1:1/";  // down
  const std::string roots_file = WriteFile("several.roots", RootsFileText(roots));
  sites_.SetAnswerDelay(tools::SampleSite::kSite2, std::chrono::milliseconds(300));  // slow

  const ProgramResult all = Run(roots_file, {"film", "--site", "all", "星际"});
  EXPECT_EQ(all.exit_code, 0) << "five sites answered";
  const auto lines = Lines(all.out);
  // Five answering sites times ten rows each gives 50 lines.
  ASSERT_EQ(lines.size(), 50u);
  std::vector<std::string> order;
  for (const std::string& line : lines) {
    const auto fields = Fields(line);
    // With several sites a fifth column carries the site number.
    ASSERT_EQ(fields.size(), 5u) << line;
    // Only changes of site number are recorded. A site whose rows were split up would appear twice
    // and fail the check below.
    if (order.empty() || order.back() != fields[4]) order.push_back(fields[4]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "5", "6"}));
  const auto statuses = Lines(all.err);
  // There are six status lines, one for each site, including the one that could not be reached.
  // They come in site order.
  ASSERT_EQ(statuses.size(), 6u) << all.err;
  for (int site = 1; site <= 6; ++site) {
    const std::string expected = "资源站" + std::to_string(site) +
                                 (site == 4 ? "：无法连接（连接被拒绝）" : "：10 条结果，");
    EXPECT_EQ(statuses[site - 1].rfind(expected, 0), 0u) << statuses[site - 1];
  }

  // The list "5,4,2" is answered in ascending order 2, 4, 5. The exit code is 0 because at least
  // one listed site answered.
  const ProgramResult json = Run(roots_file, {"--json", "film", "--site", "5,4,2", "星际"});
  EXPECT_EQ(json.exit_code, 0);
  const auto objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 3u);
  const char* sources[] = {"资源站2", "资源站4", "资源站5"};
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(objects[i])["source"], sources[i]);
  }

  const ProgramResult down = Run(roots_file, {"film", "--site", "4", "星际"});
  EXPECT_EQ(down.exit_code, 3) << "no site answered";
  // With a single site the fifth column is left out.
  EXPECT_EQ(Fields(Lines(Run(roots_file, {"film", "--site", "3", "星际"}).out)[0]).size(), 4u)
      << "one site: four columns as before";
}

// Without --roots the user's roots file is read over the built-in roots; --roots
// stands in for it; a bad one is a usage error naming the file and the line.
TEST_F(CliTest, TheUsersRootsFile) {
  // The test expects the program to read this path as the user's roots file when --roots is not
  // given.
  const std::filesystem::path user_file = dir_ / "config" / "vellox" / "roots";
  std::filesystem::create_directories(user_file.parent_path());
  // Only ResourceSiteRoot3 is set here; the other roots keep their built-in values.
  std::ofstream(user_file) << "# moved\nResourceSiteRoot3 = " << pages_.origin() << "/site3/\n";
  // The relative href should be resolved against the moved root, and the page gives no size.
  pages_.Serve("<a href=\"t/1.html\" target=\"_blank\">一</a>");

  const ProgramResult user = Run("", {"film", "--site", "3", "abc"});
  EXPECT_EQ(user.exit_code, 0) << user.err;
  // The result is "t/1.html" joined to origin/site3/, with an empty size column.
  EXPECT_EQ(user.out, "1\t一\t\t" + pages_.origin() + "/site3/t/1.html\n");

  // --roots replaces the user's file completely, so the sample server's ten rows come back instead
  // of the fixture's one.
  const ProgramResult overridden = Run(sample_roots_, {"film", "--site", "3", "abc"});
  EXPECT_EQ(overridden.exit_code, 0);
  EXPECT_EQ(Lines(overridden.out).size(), 10u) << "--roots, not the user's file";

  std::ofstream(user_file) << "ResourceSiteRoot3 = " << pages_.origin() << "/site3/\n"
                           << "ResourceSiteRoot3 = " << pages_.origin() << "/again/\n";
  const size_t asked = pages_.targets().size();
  const ProgramResult bad = Run("", {"film", "--site", "3", "abc"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find(user_file.string() + ":2:"), std::string::npos) << bad.err;
  EXPECT_EQ(pages_.targets().size(), asked) << "nothing was asked";
}

TEST_F(CliTest, HelpAndVersion) {
  const ProgramResult help = Run("", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: vellox-search", 0), 0u) << help.out;
  const ProgramResult version = Run("", {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "vellox-search 1.1\n");
}

// Each bad command line must exit 2, print nothing on stdout, and name the problem on stderr. The
// fixture must receive no request across all cases.
TEST_F(CliTest, UsageErrorsExitTwoWithoutARequest) {
  const std::string bad_line = WriteFile("bad-line.roots", "# fine\nResourceSiteRoot1 http://x/\n");
  const std::string bad_name = WriteFile("bad-name.roots", "\nResourceSiteRoot7 = http://x/\n");
  // The root lacks its trailing slash.
  const std::string bad_root = WriteFile("bad-root.roots", "ResourceSiteRoot1 = http://x\n");
  // clang-format off
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* why;
  } cases[] = {
      {{"--bogus", "film", "--site", "1", "abc"}, "unknown option '--bogus'", "unknown option"},
      {{"film", "abc", "--site"}, "--site needs a value", "option without its value"},
      {{"film", "--site", "0", "abc"}, "--site must be 1 to 6", "site below 1"},
      {{"film", "--site", "7", "abc"}, "--site must be 1 to 6", "site above 6"},
      {{"film", "--site", "x", "abc"}, "--site needs a number", "site not a number"},
      {{"film", "--site", "1,1", "abc"}, "--site names site 1 twice", "a site twice"},
      {{"film", "--site", "2,7", "abc"}, "--site must be 1 to 6, not 7", "a site out of range in a list"},
      {{"film", "--site", "1,", "abc"}, "--site needs a number", "an empty list item"},
      {{"film", "--site", "ALL", "abc"}, "--site needs a number", "all is written in lower case"},
      {{"resolve-film", "--site", "all", "magnet:?x"}, "resolve-film takes one --site N", "resolve: one site"},
      {{"film", "abc"}, "film needs --site N", "film without a site"},
      {{"film", "--site", "1"}, "film needs a KEYWORD", "no keyword"},
      {{"film", "--site", "1", "a", "b"}, "unexpected argument 'b'", "two keywords"},
      {{"film", "--site", "1", "--page", "-1", "abc"}, "--page must not be negative", "page < 0"},
      {{"cloud", "abc"}, "cloud needs --pro or --all", "cloud without a mode"},
      {{"cloud", "--pro", "--all", "abc"}, "--pro and --all exclude each other", "both modes"},
      {{"resolve-film", "--site", "9", "magnet:?x"}, "--site must be 1 to 6", "resolve site"},
      {{"resolve-cloud", "--page", "1", "--pro", "x"}, "resolve-cloud takes no --page",
       "resolve takes no page"},
      {{"search", "abc"}, "unknown command 'search'", "unknown command"},
      {{"resolve-film", "--site", "1", "http://x/\r\nX-Injected: 1"},
       "LINK holds a control character", "CR LF in a link"},
      {{"resolve-cloud", "--all", "https://x/\x1b]52;c;eA==\x07"},
       "LINK holds a control character", "a terminal sequence in a link"},
      {{}, "no command given", "nothing at all"},
      {{"--roots", "/nonexistent/x.roots", "film", "--site", "1", "abc"},
       "cannot read roots file '/nonexistent/x.roots'", "unreadable roots file"},
      {{"--roots", bad_line, "film", "--site", "1", "abc"}, ":2: expected Name = value",
       "roots line without ="},
      {{"--roots", bad_name, "film", "--site", "1", "abc"}, ":2: unknown name 'ResourceSiteRoot7'",
       "roots unknown name"},
      {{"--roots", bad_root, "film", "--site", "1", "abc"},
       "bad-root.roots:1: ResourceSiteRoot1: must end with \"/\"", "a root without its /"},
      {{"--roots", "/dev/zero", "film", "--site", "1", "abc"},
       "roots file '/dev/zero' is a device, not a regular file", "an endless device is not read"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The fixture roots are used, so any request the program made despite the error would show up
    // in pages_.targets().
    const ProgramResult result = Run(fixture_roots_, c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_TRUE(pages_.targets().empty());
}

// A path's mode and bytes (a link's target), to show it was left alone.
std::string Snapshot(const std::string& path) {
  // lstat does not follow links, so a symbolic link is described by its own mode and target, not
  // the script's. A failed lstat reads as "missing".
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  std::string state = std::to_string(info.st_mode) + ":";
  if (S_ISLNK(info.st_mode)) return state + std::filesystem::read_symlink(path).string();
  // Only regular files add their bytes. A directory or device is described by its mode alone.
  if (S_ISREG(info.st_mode)) state += ReadWholeFile(path);
  return state;
}

// Each unusable --cookies path is refused with an exact one-line message and exit 2. Both that
// path and the script it may link to must be unchanged, and no request is sent.
TEST_F(CliTest, ACookiesFileThatIsNoStoreIsRefusedAndLeftAsItWas) {
  const std::string script = WriteFile("script.sh", "#!/bin/sh\necho hello\n");
  ::chmod(script.c_str(), 0755);
  // 3000 bytes of 0xfe, so nothing in it can pass as an SQLite header.
  const std::string garbage = WriteFile("garbage", std::string(3000, '\xfe'));
  const std::string folder = (dir_ / "folder").string();
  std::filesystem::create_directory(folder);
  const std::string link = (dir_ / "link").string();
  std::filesystem::create_symlink(script, link);
  // clang-format off
  struct Case {
    std::string path;
    const char* problem;
    const char* why;
  } cases[] = {
      {script, "it is not an SQLite database", "a script keeps its bytes and its mode 0755"},
      {garbage, "it is not an SQLite database", "garbage"},
      {folder, "it is a directory", "a directory"},
      {"/dev/null", "it is not a regular file", "a device node"},
      {link, "it is a symbolic link, which is not followed", "a link to the script"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Both snapshots are taken before every run, so the link case also shows that the script
    // behind it was neither written nor had its mode changed.
    const std::string before = Snapshot(c.path), script_before = Snapshot(script);
    const ProgramResult result =
        Run(fixture_roots_, {"--cookies", c.path, "film", "--site", "1", "abc"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vellox-search: cookie store '" + c.path + "': " + c.problem + "\n");
    EXPECT_EQ(Snapshot(c.path), before);
    EXPECT_EQ(Snapshot(script), script_before);
  }
  EXPECT_TRUE(pages_.targets().empty());
}

// Unlike an explicit --cookies path, a broken default store only gives a warning. Cookies stay in
// memory, the search runs with exit 0, and the file on disk is left as it was.
TEST_F(CliTest, AnUnusableDefaultStoreWarnsOnceAndTheSearchGoesOn) {
  const std::filesystem::path data = dir_ / "data";
  const std::string store = (data / "vellox" / "cookies.sqlite").string();
  // clang-format off
  struct Case {
    std::function<void()> make;
    const char* problem;
    const char* why;
  } cases[] = {
      {[&] { WriteFile("data/vellox/cookies.sqlite", "not a database"); },
       "it is not an SQLite database", "garbage"},
      {[&] { std::filesystem::create_directories(store); }, "it is a directory", "a directory"},
  };
  // clang-format on
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts from an empty data/vellox directory, so the directory made by one case does
    // not carry over to the next.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data / "vellox");
    c.make();
    const std::string before = Snapshot(store);
    pages_.Serve(
        "<ul>\n<li>a<span class=\"lightColor\">1 GB</span>\n"
        "<a href=\"magnet:?x\" class=\"download\">");
    const ProgramResult result =
        RunProgram(VELLOX_SEARCH_BINARY, {"--roots", fixture_roots_, "film", "--site", "2", "abc"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "1\ta\t1 GB\tmagnet:?x\n");
    // The warning once, then the search's own status line.
    const std::string warning = "vellox-search: cookie store '" + store + "': " + c.problem +
                                "; cookies are kept in memory for this run\n";
    // The warning must come first on stderr.
    EXPECT_EQ(result.err.rfind(warning, 0), 0u) << result.err;
    // Searching from position 1 finds any second copy of the warning.
    EXPECT_EQ(result.err.find(warning, 1), std::string::npos) << result.err;
    // Snapshot compares mode and bytes, so a store that was repaired or replaced would fail here.
    EXPECT_EQ(Snapshot(store), before);
  }
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vellox::testing
