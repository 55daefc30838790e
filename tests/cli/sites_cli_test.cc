// vellox-search over the site definitions, as a user runs it: `sites` and its
// subcommands, a site of the user's own (the sample sites' seventh, defined by
// tests/cli/data/site7.yaml) searched alone, in a list and among all, and a
// page with more rows than a list keeps. The real binary, a temporary home
// and the sample sites on a loopback port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "search/site_roots.h"
#include "tests/support/run_program.h"
#include "tests/support/test_home.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

// VELLOX_SOURCE_DIR is a compile-time path to the source tree; the site7 definition and the
// built-in definition files are read from there.
const std::string kSource = VELLOX_SOURCE_DIR;
const std::string kSite7File = kSource + "/tests/cli/data/site7.yaml";

// The text of `path` with its first `from` replaced by `to`.
std::string Edited(const std::string& path, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, e.g. "kind: resource" becomes "kind: torrent" once. A
  // missing `from` records a failure naming it, but the text is returned unchanged, so the case
  // still runs.
  std::string text = ReadWholeFile(path);
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each test gets a fresh home from MakeTestHome and the sample sites on a loopback port; unlike
// the resolve tests, no roots file is written, so each test writes the one it needs.
class SitesCliTest : public ::testing::Test {
 protected:
  SitesCliTest() {
    dir_ = MakeTestHome("vellox-sites-test-");
    // EXPECT, not ASSERT: a failed start is recorded and construction goes on, so the test fails
    // in its own assertions.
    EXPECT_TRUE(sites_.Start("127.0.0.1", 0));
    roots_ = sites_.Roots(search::BuiltInSiteRoots());
  }
  ~SitesCliTest() override { std::filesystem::remove_all(dir_); }

  // Creates missing parent folders and writes in binary mode, so tabs and bytes reach the file as
  // given; the full path is returned, since expected messages name files by it.
  std::string WriteFile(const std::filesystem::path& name, const std::string& content) {
    const std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // A definition file in the user's folder.
  std::string AddUserSite(const std::string& name, const std::string& content) {
    // The binary takes the definitions here as the user's own, as the "user" origin in the listing
    // test shows.
    return WriteFile(std::filesystem::path("data/vellox/sites") / name, content);
  }

  // A roots file naming every sample site, the seventh among them.
  std::string SampleRootsFile() {
    // The seventh root has no named field in SiteRoots and comes from the `more` map; at() throws
    // if the server gave no such key.
    return WriteFile("sample.roots",
                     "ResourceSiteRoot1 = " + roots_.ResourceSiteRoot1 + "\n" +
                         "ResourceSiteRoot2 = " + roots_.ResourceSiteRoot2 + "\n" +
                         "ResourceSiteRoot3 = " + roots_.ResourceSiteRoot3 + "\n" +
                         "ResourceSiteRoot4 = " + roots_.ResourceSiteRoot4 + "\n" +
                         "ResourceSiteRoot5 = " + roots_.ResourceSiteRoot5 + "\n" +
                         "ResourceSiteRoot6 = " + roots_.ResourceSiteRoot6 + "\n" +
                         "ResourceSiteRoot7 = " + roots_.more.at("ResourceSiteRoot7") + "\n");
  }

  // Only the cookie file is prepended; each test chooses whether a --roots file is given or the
  // user's roots file under config is used.
  ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--cookies", (dir_ / "cookies.sqlite").string()});
    return RunProgram(VELLOX_SEARCH_BINARY, args);
  }

  std::filesystem::path dir_;
  tools::SampleSitesServer sites_;
  search::SiteRoots roots_;
};

TEST_F(SitesCliTest, SitesListsTheBuiltInSitesThenTheUsersOwn) {
  // The user's site7 is expected last in the listing, after every built-in entry.
  const std::string site7 = AddUserSite("site7.yaml", ReadWholeFile(kSite7File));
  // A user file with a built-in id takes that site's place, under its own caption.
  const std::string site3 = AddUserSite(
      "mine.yaml",
      Edited(kSource + "/data/sites/site3.yaml", "caption: 资源站3", "caption: 我的三号站"));
  const std::string broken = AddUserSite("broken.yaml", "id: broken\ncaptoin: x\n");

  const ProgramResult tsv = Run({"sites"});
  EXPECT_EQ(tsv.exit_code, 0) << tsv.err;
  // Columns are id, caption, kind, origin and file; built-in entries give just the file name, user
  // entries the full path. site3 keeps its built-in position but shows the user's caption, origin
  // and path.
  EXPECT_EQ(tsv.out,
            "site1\t资源站1\tresource\tbuilt-in\tsite1.yaml\n"
            "site2\t资源站2\tresource\tbuilt-in\tsite2.yaml\n"
            "site3\t我的三号站\tresource\tuser\t" +
                site3 +
                "\n"
                "site4\t资源站4\tresource\tbuilt-in\tsite4.yaml\n"
                "site5\t资源站5\tresource\tbuilt-in\tsite5.yaml\n"
                "site6\t资源站6\tresource\tbuilt-in\tsite6.yaml\n"
                "pro\t专业搜索\tcloud\tbuilt-in\tpro.yaml\n"
                "web\t综合搜索\tcloud\tbuilt-in\tweb.yaml\n"
                "site7\t示例站7\tresource\tuser\t" +
                site7 + "\n");
  // The bad file is named with its line, once, and the others load.
  EXPECT_EQ(tsv.err, "vellox-search: " + broken +
                         ":2: unknown key 'captoin' in the definition "
                         "(known: id, caption, kind, encoding, root, links, addresses, search, "
                         "passes, detail)\n");

  // With --json before the subcommand there is one object per line: nine lines, eight for the
  // built-in ids and one for site7, with the broken file absent.
  const ProgramResult json = Run({"--json", "sites"});
  EXPECT_EQ(json.exit_code, 0);
  const auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 9u);
  // ordered_json keeps keys in the order the binary wrote them, so the items() walk below checks
  // that order.
  const auto last = nlohmann::ordered_json::parse(lines.back());
  EXPECT_EQ(last, nlohmann::ordered_json::parse(R"({"id":"site7","caption":"示例站7",)"
                                                R"("kind":"resource","origin":"user","file":")" +
                                                site7 + "\"}"));
  std::vector<std::string> keys;
  for (const auto& item : last.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "caption", "kind", "origin", "file"}));
  // Index 6 is the seventh line, "pro" in the TSV order above.
  const auto pro = nlohmann::json::parse(lines[6]);
  EXPECT_EQ(pro["kind"], "cloud");
  EXPECT_EQ(pro["origin"], "built-in");
}

// Show must print the definition byte for byte: the compiled-in text of a built-in entry equals
// its source file, and a user's entry is its own file.
TEST_F(SitesCliTest, SitesShowPrintsTheDefinitionAsItsFileHasIt) {
  AddUserSite("site7.yaml", ReadWholeFile(kSite7File));
  // clang-format off
  struct Case {
    std::string id;
    std::string file;
    const char* why;
  } cases[] = {
      {"site4", kSource + "/data/sites/site4.yaml", "a built-in site: the compiled-in text"},
      {"web", kSource + "/data/sites/web.yaml", "a built-in cloud-disk mode"},
      {"site7", kSite7File, "a user's site: its file"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult shown = Run({"sites", "show", c.id});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, ReadWholeFile(c.file));
    EXPECT_EQ(shown.err, "");
  }
  // An unknown id is a usage error: status 2 and nothing on stdout.
  const ProgramResult unknown = Run({"sites", "show", "site9"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("no site has the id 'site9'"), std::string::npos) << unknown.err;
}

// Each case breaks one thing in the valid site7 text; the message must give the path, the line
// where the fault is found and what is wrong.
TEST_F(SitesCliTest, SitesCheckNamesEachFaultByFileAndLine) {
  const std::string good = ReadWholeFile(kSite7File);
  // clang-format off
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // after "FILE"
    const char* why;
  } cases[] = {
      {"unknown-key.yaml", Edited(kSite7File, "\ncaption:", "\ncaptoin:"),
       ":7: unknown key 'captoin' in the definition (known: id, caption, kind, encoding, root, "
       "links, addresses, search, passes, detail)", "a misspelt key"},
      {"no-caption.yaml", Edited(kSite7File, "caption: 示例站7\n", ""),
       ":6: the definition: missing 'caption'", "a required key missing"},
      {"bad-kind.yaml", Edited(kSite7File, "kind: resource", "kind: torrent"),
       ":8: kind: 'torrent' is not one of resource, cloud", "a value not allowed"},
      {"bad-id.yaml", Edited(kSite7File, "id: site7", "id: Site7"),
       ":6: id: 'Site7' must be lower-case ASCII letters, digits and \"-\", not \"-\" first",
       "an id with a capital"},
      {"bad-pattern.yaml", Edited(kSite7File, "pattern: '<tr", "pattern: '(<tr"),
       ":18: pattern: not a pattern RE2 takes", "a pattern that does not compile"},
      {"group.yaml", Edited(kSite7File, "(\\d+)</td>", "\\d+</td>"),
       ":24: group 4: the pattern has 3 groups", "a group beyond the pattern's"},
      {"name.yaml", Edited(kSite7File, "pg={page}", "pg={pgae}"),
       ":14: path: {pgae} names nothing known (keyword, page, the root's name or one of "
       "addresses)", "a template name misspelt"},
      {"offset.yaml", Edited(kSite7File, "page_offset: 1", "page_offset: 5000"),
       ":15: page_offset: a number from 0 to 1000 is expected", "a number out of bounds"},
      {"tab.yaml", Edited(kSite7File, "      - {field: size", "\t- {field: size"),
       ":23: a tab in the indentation (YAML indents with blanks only)", "a tab indents"},
      {"large.yaml", good + "# " + std::string(300 * 1024, 'x') + "\n",
       ": larger than 256 KiB", "a file over the bound"},
  };
  // clang-format on
  const std::string valid = WriteFile("valid.yaml", good);
  // Each case is written under its own name, so the expected message can start with that exact
  // path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = WriteFile(c.name, c.text);
    const ProgramResult checked = Run({"sites", "check", path});
    EXPECT_EQ(checked.exit_code, 2);
    EXPECT_EQ(checked.out, "");
    // The whole stderr is compared, e.g. path + ":7: unknown key 'captoin' ...", so any extra line
    // from the valid file would fail.
    EXPECT_EQ(checked.err, path + c.message + "\n");
    // With a good file beside it: only the bad one is named, the status still 2.
    const ProgramResult both = Run({"sites", "check", valid, path});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.err, checked.err);
  }
  // Both good files, one in the test home and one in the source tree, give status 0 and no text at
  // all.
  const ProgramResult fine = Run({"sites", "check", valid, kSite7File});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  EXPECT_EQ(fine.out + fine.err, "") << "a good file: nothing said";

  // A FIFO is refused without waiting for a writer.
  const std::string fifo = (dir_ / "fifo.yaml").string();
  // Opening a FIFO for reading waits until a writer appears, so a prompt status 2 shows it was
  // refused by its file type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProgramResult pipe = Run({"sites", "check", fifo});
  EXPECT_EQ(pipe.exit_code, 2);
  EXPECT_EQ(pipe.err, fifo + ": not a regular file\n");
  // With no FILE, check is a usage error, status 2.
  const ProgramResult none = Run({"sites", "check"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("sites check needs a FILE"), std::string::npos) << none.err;
}

// The rows a definition cuts out of a saved page are the rows a search of the
// live page lists; nothing is fetched.
TEST_F(SitesCliTest, SitesTestRunsTheDefinitionOverASavedPage) {
  AddUserSite("site7.yaml", ReadWholeFile(kSite7File));
  // All seven resource roots point at the running server, so sites test and a live search build
  // their links under the same roots.
  const std::string roots = SampleRootsFile();
  // Passed to ResultPage so the links in the saved page name this server's address.
  const std::string origin = "http://127.0.0.1:" + std::to_string(sites_.port());
  // clang-format off
  struct Case {
    std::string id;
    tools::SampleSite site;
    const char* why;
  } cases[] = {
      {"site7", tools::SampleSite::kSite7, "a user's site"},
      {"site3", tools::SampleSite::kSite3, "a built-in site, links under its root"},
      {"site2", tools::SampleSite::kSite2, "a built-in site, magnets as found"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // One saved file per site, generated for the keyword 星际; the assertions below expect 10 rows
    // from it.
    const std::string page =
        WriteFile("page-" + c.id + ".html", tools::ResultPage(c.site, "星际", 1, 10, origin));
    const ProgramResult tested = Run({"--roots", roots, "sites", "test", c.id, "--page", page});
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    ASSERT_EQ(Lines(tested.out).size(), 10u) << tested.out;
    // Each row must split into exactly 4 tab-separated fields.
    for (const std::string& line : Lines(tested.out)) EXPECT_EQ(Fields(line).size(), 4u) << line;
    // A live search of the same site and keyword must give the same bytes, showing that sites test
    // cuts rows exactly as a search does.
    const ProgramResult searched =
        Run({"--roots", roots, "film", "--site", c.id, "--page", "1", "星际"});
    EXPECT_EQ(searched.exit_code, 0) << searched.err;
    EXPECT_EQ(tested.out, searched.out);

    const ProgramResult json =
        Run({"--roots", roots, "--json", "sites", "test", c.id, "--page", page});
    EXPECT_EQ(json.exit_code, 0);
    // In JSON, sites test prints one object with its rows and status; "truncated" appears only
    // when a list is cut short.
    const auto outcome = nlohmann::json::parse(json.out);
    EXPECT_EQ(outcome["rows"].size(), 10u);
    EXPECT_EQ(outcome["status"], "ok");
    EXPECT_FALSE(outcome.contains("truncated"));
  }
  // Nothing is fetched: a root nobody answers only makes the links.
  const std::string gone =
      WriteFile("gone.roots", "ResourceSiteRoot7 = http://127.0.0.1:1/site7/\n");
  const std::string page =
      WriteFile("page.html", tools::ResultPage(tools::SampleSite::kSite7, "x", 0, 3, ""));
  const ProgramResult offline = Run({"--roots", gone, "sites", "test", "site7", "--page", page});
  EXPECT_EQ(offline.exit_code, 0) << "no network: " << offline.err;
  // The fourth field of the first row, the link, must start with the unreachable root plus "t/".
  EXPECT_EQ(Fields(Lines(offline.out)[0])[3].rfind("http://127.0.0.1:1/site7/t/", 0), 0u)
      << offline.out;

  // Sparse: 64 MiB and one byte of nothing, written in no time.
  const std::string huge = WriteFile("huge.html", "");
  // resize_file only extends the file, without writing data: 64 << 20 is 67,108,864, plus 1 gives
  // 67,108,865 bytes, one byte over the 64 MiB bound.
  std::filesystem::resize_file(huge, (std::uintmax_t{64} << 20) + 1);
  const std::string fifo = (dir_ / "page.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // clang-format off
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
    const char* why;
  } refusals[] = {
      {{"sites", "test", "site7", "--page", fifo}, "is a FIFO, not a regular file", "a FIFO, not waited on"},
      {{"sites", "test", "site7", "--page", (dir_ / "none.html").string()}, "cannot read page file", "no file"},
      {{"sites", "test", "site9", "--page", page}, "no site has the id 'site9'", "an unknown id"},
      {{"sites", "test", "site7"}, "sites test needs --page FILE", "no page"},
      {{"sites", "test", "site7", "--page", huge}, "is larger than 64 MiB", "a page over the bound"},
  };
  // clang-format on
  for (const Refusal& r : refusals) {
    // Every refusal is status 2 with no rows and its own message on stderr.
    SCOPED_TRACE(r.why);
    const ProgramResult refused = Run(r.args);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(r.message), std::string::npos) << refused.err;
  }
}

// The seventh site, a user's file, is searched like the built-in ones: by its
// id, in a list, among all, its root from the user's roots file, from --roots
// or from the definition's own links.
TEST_F(SitesCliTest, FilmSearchesAUsersSite) {
  AddUserSite("site7.yaml", ReadWholeFile(kSite7File));
  // The user's own roots file gives site7's root, since this search passes no --roots.
  WriteFile("config/vellox/roots",
            "ResourceSiteRoot7 = " + roots_.more.at("ResourceSiteRoot7") + "\n");
  // site7 is named by its id here, where the built-in sites are named by number.
  const ProgramResult alone = Run({"film", "--site", "site7", "星际"});
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  const auto rows = Lines(alone.out);
  ASSERT_EQ(rows.size(), 10u) << alone.out;
  // Each row: its number counting from 1, the title with the keyword and no markup, then the link
  // under site7's root plus "t/".
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto fields = Fields(rows[i]);
    ASSERT_EQ(fields.size(), 4u) << rows[i];
    EXPECT_EQ(fields[0], std::to_string(i + 1));
    EXPECT_NE(fields[1].find("星际"), std::string::npos) << rows[i];
    EXPECT_EQ(fields[1].find('<'), std::string::npos) << "markup left in " << rows[i];
    EXPECT_EQ(fields[3].rfind(roots_.more.at("ResourceSiteRoot7") + "t/", 0), 0u) << rows[i];
  }
  // Stderr's status line starts with the caption and the count of 10.
  EXPECT_EQ(alone.err.rfind("示例站7：10 条结果，", 0), 0u) << alone.err;

  // A double-click on its row: the detail page's magnet.
  const ProgramResult resolved = Run({"resolve-film", "--site", "site7", Fields(rows[0])[3]});
  EXPECT_EQ(resolved.exit_code, 0) << resolved.err;
  EXPECT_EQ(resolved.out.rfind("magnet:?xt=urn:btih:", 0), 0u) << resolved.out;

  // Every resource site, the seventh last, named by its caption.
  const std::string roots = SampleRootsFile();
  // Seven sites of 10 rows each give 70 lines; with several sites a fifth field names the site.
  const ProgramResult all = Run({"--roots", roots, "film", "--site", "all", "星际"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  const auto lines = Lines(all.out);
  ASSERT_EQ(lines.size(), 70u);
  std::vector<std::string> order;
  for (const std::string& line : lines) {
    const auto fields = Fields(line);
    ASSERT_EQ(fields.size(), 5u) << line;
    // Collapsing runs of equal site fields gives the order the sites came in: built-in sites by
    // number, the user's by caption.
    if (order.empty() || order.back() != fields[4]) order.push_back(fields[4]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "示例站7"}));
  const auto statuses = Lines(all.err);
  // One status line per site, in that same order.
  ASSERT_EQ(statuses.size(), 7u) << all.err;
  EXPECT_EQ(statuses[6].rfind("示例站7：10 条结果，", 0), 0u) << statuses[6];

  // A site switched off in the window's site manager is left out of all, not
  // out of a search that names it.
  WriteFile("config/vellox/sites.conf", "disabled = site2\ndisabled = site7\n");
  // With site2 and site7 off, five sites of 10 rows remain: 50 lines, and neither disabled site
  // gives a status line.
  const ProgramResult enabled = Run({"--roots", roots, "film", "--site", "all", "星际"});
  EXPECT_EQ(enabled.exit_code, 0) << enabled.err;
  EXPECT_EQ(Lines(enabled.out).size(), 50u);
  EXPECT_EQ(enabled.err.find("资源站2："), std::string::npos) << enabled.err;
  EXPECT_EQ(enabled.err.find("示例站7："), std::string::npos) << enabled.err;
  // A list that names both disabled sites still searches both: 2 sites of 10 rows give 20 lines.
  EXPECT_EQ(Lines(Run({"--roots", roots, "film", "--site", "2,site7", "星际"}).out).size(), 20u);
  // Removing the file lets the cases below search every site.
  std::filesystem::remove(dir_ / "config/vellox/sites.conf");

  // A list, in any order and in either form, comes in the sites' order.
  // clang-format off
  struct Case {
    std::string sites;
    std::vector<std::string> columns;
    const char* why;
  } cases[] = {
      {"1,site7", {"1", "示例站7"}, "a number and an id"},
      {"site7,site2", {"2", "示例站7"}, "ids, the user's first"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult listed = Run({"--roots", roots, "film", "--site", c.sites, "星际"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    const auto got = Lines(listed.out);
    // Two sites give 20 lines; whatever order the list is in, the first and last rows belong to
    // the earlier and later site.
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(Fields(got.front())[4], c.columns[0]);
    EXPECT_EQ(Fields(got.back())[4], c.columns[1]);
  }
  // In JSON, one object per site, in the sites' order: "site7,3" still puts 资源站3 first.
  const ProgramResult json = Run({"--roots", roots, "--json", "film", "--site", "site7,3", "星际"});
  EXPECT_EQ(json.exit_code, 0);
  const auto objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(objects[0])["source"], "资源站3");
  EXPECT_EQ(nlohmann::json::parse(objects[1])["source"], "示例站7");

  // No roots file names it: the definition's own links.
  std::filesystem::remove(dir_ / "config/vellox/roots");
  // The roots file is gone, so the binary must build site7's links from the definition itself,
  // edited here to carry the running server's root in place of the address its file holds.
  AddUserSite("site7.yaml", Edited(kSite7File, "http://127.0.0.1:18936/site7/",
                                   roots_.more.at("ResourceSiteRoot7")));
  const ProgramResult linked = Run({"film", "--site", "site7", "星际"});
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  // The definition's own links must give the same bytes as the search that took the root from the
  // roots file.
  EXPECT_EQ(linked.out, alone.out);

  // clang-format off
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
    const char* why;
  } refusals[] = {
      {{"film", "--site", "site9", "abc"}, "--site needs a number", "an id no site has"},
      {{"film", "--site", "1,site9", "abc"}, "not 'site9'", "one in a list"},
      {{"film", "--site", "pro", "abc"}, "'pro', a cloud-disk site", "a cloud-disk mode"},
      {{"film", "--site", "site7,site7", "abc"}, "--site names 'site7' twice", "an id twice"},
      {{"film", "--site", "3,site3", "abc"}, "--site names site 3 twice", "a number and its id"},
      {{"resolve-film", "--site", "1,site7", "magnet:?x"}, "resolve-film takes one --site N",
       "resolve: one site"},
  };
  // clang-format on
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.why);
    const ProgramResult refused = Run(r.args);
    // Each refusal is a usage error: status 2 and no rows.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(r.message), std::string::npos) << refused.err;
  }
}

// The whole stderr is compared, so each usage error must give its one line and then the help hint,
// with status 2.
TEST_F(SitesCliTest, SitesUsageErrorsExitTwo) {
  // clang-format off
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* why;
  } cases[] = {
      {{"sites", "list"}, "unknown sites command 'list' (show, check or test)", "an unknown word"},
      {{"sites", "show"}, "sites show needs an ID", "show without an id"},
      {{"sites", "show", "site1", "site2"}, "unexpected argument 'site2'", "two ids"},
      {{"sites", "test", "site1", "--page"}, "--page needs a value", "--page without its file"},
      {{"sites", "--site", "1"}, "sites takes no --site", "a film option"},
      {{"sites", "--page", "x"}, "sites takes no --page", "--page beyond sites test"},
      {{"--json", "sites", "check", "x.yaml"}, "sites check takes no --json", "check has no JSON"},
      {{"sites", "show", "--pro", "pro"}, "sites show takes no --pro or --all", "a cloud option"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "vellox-search: " + std::string(c.message) + "\nTry 'vellox-search --help'.\n");
  }
}

// A page with more rows than a list keeps: the first 10,000 are listed and
// the output says the rest were left out.
TEST_F(SitesCliTest, AListCutShortSaysSo) {
  // This second server's site2 page must yield more rows than a list keeps, per the 10,000-row
  // assertions below.
  tools::SampleSitesServer crowded(10001);
  ASSERT_TRUE(crowded.Start("127.0.0.1", 0));
  // site2 comes from the crowded server and site4 from the usual one, so a cut list and a whole
  // one appear in the same run.
  const std::string roots = WriteFile(
      "crowded.roots", "ResourceSiteRoot2 = " + crowded.Roots({}).ResourceSiteRoot2 + "\n" +
                           "ResourceSiteRoot4 = " + roots_.ResourceSiteRoot4 + "\n");

  const ProgramResult tsv = Run({"--roots", roots, "film", "--site", "2,4", "abc"});
  EXPECT_EQ(tsv.exit_code, 0) << tsv.err;
  // 10,000 kept rows from site2 plus 10 from site4 give 10,010 lines.
  EXPECT_EQ(Lines(tsv.out).size(), 10010u);
  const auto said = Lines(tsv.err);
  // Three stderr lines: site2's count, site2's note that rows were left out, and site4's count
  // with no such note.
  ASSERT_EQ(said.size(), 3u) << tsv.err;
  EXPECT_EQ(said[0].rfind("资源站2：10000 条结果，", 0), 0u) << said[0];
  EXPECT_EQ(said[1], "资源站2：结果过多，只列出前 10000 条");
  EXPECT_EQ(said[2].rfind("资源站4：10 条结果，", 0), 0u) << "a site not cut short: no word";

  const ProgramResult json = Run({"--roots", roots, "--json", "film", "--site", "2,4", "abc"});
  EXPECT_EQ(json.exit_code, 0);
  const auto objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 2u);
  // site2's object carries "truncated": true with exactly 10,000 rows; site4's object has no such
  // key.
  const auto cut = nlohmann::json::parse(objects[0]);
  EXPECT_EQ(cut["rows"].size(), 10000u);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_FALSE(nlohmann::json::parse(objects[1]).contains("truncated"));
}

// SIGINT while a site is being asked stops the search: exit 130, no rows.
TEST_F(SitesCliTest, AnInterruptStopsTheSearch) {
  // Every request gets kStall, so the binary's request never completes and the search is left
  // waiting.
  auto stalling = std::make_unique<TestServer>();
  stalling->Route("*", [](const RecordedRequest&) {
    return Reply{200, {}, "", Reply::Mode::kStall};
  });
  const std::string roots =
      WriteFile("stall.roots", "ResourceSiteRoot3 = " + stalling->url("/site3/") + "\n");
  const std::string program = VELLOX_SEARCH_BINARY;
  const std::string out = (dir_ / "out").string();
  // The binary is spawned by hand rather than through RunProgram, so the test holds its pid and
  // can signal it while it runs.
  std::vector<std::string> args{program,   "--cookies", (dir_ / "cookies.sqlite").string(),
                                "--roots", roots,       "film",
                                "--site",  "3",         "abc"};
  std::vector<char*> argv;
  // data() gives a non-const char* into each string; args must outlive posix_spawn, since argv
  // points into it.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout goes to a file, so any row printed before the signal would be seen; stderr is
  // inherited.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Once the site has the request, the program waits on it.
  for (int i = 0; i < 1000 && stalling->requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one request has reached the server, so the signal arrives while the binary waits on
  // its reply.
  ASSERT_EQ(stalling->requests().size(), 1u);
  ::kill(pid, SIGINT);
  stalling.reset();  // whatever still waits on the site ends now
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED shows the program handled SIGINT and exited on its own, rather than being ended by
  // the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                 << ", not by the program";
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // Nothing was written to stdout: no rows from the interrupted search.
  EXPECT_EQ(ReadWholeFile(out), "");
}

}  // namespace
}  // namespace vellox::testing
