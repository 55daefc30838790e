// Roots files: what the parser takes, and each way a file is refused, with
// the file and line it names.
#include "search/site_roots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vellox::search {
namespace {

constexpr char kGood[] =
    "# a packager's roots\n"
    "ResourceSiteRoot1 = http://films.example/\n"
    "ProSearchRoot=https://pro.example:8443/search/ \r\n"
    "WebSearchRoot = http://web.example/ \t https://mirror.example/web/\n"
    "\n"
    "InsiteHosts = pan.example%7Cdisk.example\n"
    "NoticePageUrl = https://notice.example/notice.html?v=1\n";

TEST(ParseRootsTest, TakesNamedValuesOverTheOthers) {
  SiteRoots roots = BuiltInSiteRoots();
  const SiteRoots before = roots;
  std::string error;
  // An editor's byte order mark before the first name is no part of it.
  ASSERT_TRUE(ParseRoots(std::string("\xEF\xBB\xBF") + kGood, "good.roots", roots, error)) << error;
  EXPECT_EQ(roots.ResourceSiteRoot1, "http://films.example/");
  EXPECT_EQ(roots.ProSearchRoot, "https://pro.example:8443/search/");
  EXPECT_EQ(RootAddresses(roots.WebSearchRoot),
            (std::vector<std::string>{"http://web.example/", "https://mirror.example/web/"}));
  EXPECT_EQ(roots.InsiteHosts, "pan.example%7Cdisk.example");
  EXPECT_EQ(roots.NoticePageUrl, "https://notice.example/notice.html?v=1");
  EXPECT_EQ(roots.ResourceSiteRoot2, before.ResourceSiteRoot2);
  EXPECT_EQ(roots.UpdatePageUrl, before.UpdatePageUrl);
}

// Addresses as libcurl's URL API reads them, kept as the file writes them.
TEST(ParseRootsTest, TakesEveryAddressTheRulesAllow) {
  // clang-format off
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"ResourceSiteRoot1 = http://[::1]:8080/films/", "an IPv6 host and a port"},
      {"ResourceSiteRoot2 = https://Films.Example/", "a host in capitals"},
      {"ResourceSiteRoot3 = http://films.example/中文/", "a UTF-8 path"},
      {"ResourceSiteRoot4 = http://films.example:80/", "the default port named"},
      {"ResourceSiteRoot5 = http://127.0.0.1:18936/site5/", "an IPv4 host"},
      {"ResourceSiteRoot6 = http://xn--fiqs8s.example/", "a host in punycode"},
      {"NoticePageUrl = https://notice.example/n.html?v=1#latest", "a page keeps its query and fragment"},
      {"UpdatePageUrl = http://update.example", "a page need not end with /"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SiteRoots roots = BuiltInSiteRoots();
    std::string error;
    ASSERT_TRUE(ParseRoots(c.line, "f.roots", roots, error)) << error;
    const std::string_view line = c.line;
    const std::string value(line.substr(line.find("= ") + 2));
    const RootName* named = nullptr;
    for (const RootName& root : kRootNames) {
      if (line.starts_with(std::string(root.name) + " ")) named = &root;
    }
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(roots.*(named->field), value) << "kept as written";
  }
}

TEST(ParseRootsTest, RefusesABadFileAtItsLine) {
  // clang-format off
  struct Case {
    std::string content;
    const char* error;
    const char* why;
  } cases[] = {
      {"ResourceSiteRoot1 http://a.example/\n", "f.roots:1: expected Name = value", "a line without ="},
      {"# x\nResourceSiteRoot7 = http://a.example/\n", "f.roots:2: unknown name 'ResourceSiteRoot7'", "an unknown name"},
      {"ProSearchRoot = http://a.example/\n\nProSearchRoot = http://b.example/\n",
       "f.roots:3: ProSearchRoot given twice (first on line 1)", "a name given twice, at its second line"},
      {"CloudDiskRoot =\n", "f.roots:1: CloudDiskRoot: empty value", "an empty value"},
      {"InsiteHosts =   \r\n", "f.roots:1: InsiteHosts: empty value", "blanks only"},
      {"ResourceSiteRoot1 = http://a.example\n", "f.roots:1: ResourceSiteRoot1: must end with \"/\"",
       "a root without its closing /"},
      {"ResourceSiteRoot2 = file:///etc/\n",
       "f.roots:1: ResourceSiteRoot2: must begin with http:// or https://", "a file: root"},
      {"ResourceSiteRoot3 = HTTP://a.example/\n",
       "f.roots:1: ResourceSiteRoot3: must begin with http:// or https://", "the scheme as the sites join it"},
      {"ResourceSiteRoot4 = http://user:secret@a.example/\n",
       "f.roots:1: ResourceSiteRoot4: must not hold a user name or password", "userinfo"},
      {"ResourceSiteRoot5 = http:///x/\n", "f.roots:1: ResourceSiteRoot5: has no host", "no host"},
      {"ResourceSiteRoot6 = http://:80/\n", "f.roots:1: ResourceSiteRoot6: has no host", "a port alone"},
      {"CloudDiskRoot = http://a.example/ http://b.example/\n",
       "f.roots:1: CloudDiskRoot: holds a blank or a control byte", "a blank where no mirrors go"},
      {"ResourceSiteRoot1 = http://a.example/  http://b.example\n",
       "f.roots:1: ResourceSiteRoot1: 'http://b.example' must end with \"/\"", "a mirror at fault"},
      {"ProSearchRoot = http://a.example/ me@b.example/\n",
       "f.roots:1: ProSearchRoot: 'me@b.example/' must begin with http:// or https://",
       "each mirror is checked"},
      {"WebSearchRoot = http://a.example/\x1b[2J/\n",
       "f.roots:1: WebSearchRoot: holds a blank or a control byte", "a control byte"},
      {"InsiteHosts = a.example%7C b.example\n", "f.roots:1: InsiteHosts: holds a blank or a control byte",
       "a blank between hosts"},
      {"NoticePageUrl = ftp://a.example/notice\n",
       "f.roots:1: NoticePageUrl: must begin with http:// or https://", "a page not on http(s)"},
      {"UpdatePageUrl = https://me@a.example/update\n",
       "f.roots:1: UpdatePageUrl: must not hold a user name or password", "a page with userinfo"},
      {"ResourceSiteRoot1 = http://a.example/?x=/\n",
       "f.roots:1: ResourceSiteRoot1: must not hold a query or a fragment", "a query: the path would land in it"},
      {"CloudDiskRoot = http://a.example/#top/\n",
       "f.roots:1: CloudDiskRoot: must not hold a query or a fragment", "a fragment"},
      {"ResourceSiteRoot2 = http://a.example:99999/\n",
       "f.roots:1: ResourceSiteRoot2: is not a valid address", "a port out of range"},
      {"ResourceSiteRoot3 = https://[::1/\n", "f.roots:1: ResourceSiteRoot3: is not a valid address",
       "an IPv6 host not closed"},
      {"NoticePageUrl = http://%41.example/notice\n", "f.roots:1: NoticePageUrl: is not a valid address",
       "a host written percent-encoded"},
      {"UpdatePageUrl = http:/a.example/update\n",
       "f.roots:1: UpdatePageUrl: must begin with http:// or https://", "one slash"},
      {std::string("\xEF\xBB\xBF\xEF\xBB\xBFProSearchRoot = http://a.example/\n"),
       "f.roots:1: unknown name '\xEF\xBB\xBFProSearchRoot'", "one byte order mark is skipped, not two"},
      {std::string(kMaxRootsFileBytes + 1, '#'), "f.roots: larger than 1 MiB", "a file over 1 MiB"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SiteRoots roots = BuiltInSiteRoots();
    const SiteRoots before = roots;
    std::string error;
    EXPECT_FALSE(ParseRoots(c.content, "f.roots", roots, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(roots.ResourceSiteRoot1, before.ResourceSiteRoot1) << "nothing taken from the file";
    EXPECT_EQ(roots.ProSearchRoot, before.ProSearchRoot);
  }
}

// A roots file is a regular file: anything else is refused before a byte is
// read, at once, so neither front end can wait on a FIFO or read a device.
class LoadRootsFileTest : public ::testing::Test {
 protected:
  LoadRootsFileTest() {
    char pattern[] = "/tmp/vellox-roots-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  ~LoadRootsFileTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(LoadRootsFileTest, ReadsARegularFileAndNeverMoreThanItsLimit) {
  const std::string good = (dir_ / "good.roots").string();
  std::ofstream(good, std::ios::binary) << kGood;
  const std::string fifo = (dir_ / "fifo.roots").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path link = dir_ / "link.roots";
  std::filesystem::create_symlink(good, link);
  const std::filesystem::path fifo_link = dir_ / "fifo-link.roots";
  std::filesystem::create_symlink(fifo, fifo_link);
  // A sparse file past the limit: only the limit and one byte are read.
  const std::string large = (dir_ / "large.roots").string();
  std::ofstream(large, std::ios::binary).close();
  std::filesystem::resize_file(large, 4 * kMaxRootsFileBytes);
  // clang-format off
  struct Case {
    std::string path;
    std::string error;  // empty: read
    const char* why;
  } cases[] = {
      {good, "", "a good file"},
      {link.string(), "", "a link to a good file"},
      {fifo, "roots file '" + fifo + "' is a FIFO, not a regular file", "a FIFO: refused, not waited on"},
      {fifo_link.string(), "roots file '" + fifo_link.string() + "' is a FIFO, not a regular file",
       "a link to a FIFO"},
      {dir_.string(), "roots file '" + dir_.string() + "' is a directory, not a regular file", "a directory"},
      {"/dev/zero", "roots file '/dev/zero' is a device, not a regular file", "an endless device"},
      {"/dev/null", "roots file '/dev/null' is a device, not a regular file", "an empty device"},
      {large, large + ": larger than 1 MiB", "a regular file past the limit"},
      {(dir_ / "missing").string(), "cannot read roots file '" + (dir_ / "missing").string() + "'",
       "no such file"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SiteRoots roots = BuiltInSiteRoots();
    std::string error;
    const bool read = LoadRootsFile(c.path, roots, error);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(roots.ResourceSiteRoot1, "http://films.example/");
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(roots.ResourceSiteRoot1, BuiltInSiteRoots().ResourceSiteRoot1);
    }
  }
}

// The window reads the user's roots file through LoadUserRoots: a FIFO there
// is an error it reports, not a wait.
TEST_F(LoadRootsFileTest, AUsersRootsFileThatIsAFifoIsRefused) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  std::filesystem::create_directories(dir_ / "vellox");
  const std::string path = UserRootsPath().value_or("");
  EXPECT_EQ(path, (dir_ / "vellox" / "roots").string());

  SiteRoots roots = BuiltInSiteRoots();
  std::string error;
  EXPECT_TRUE(LoadUserRoots(roots, error)) << "none is no error";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(LoadUserRoots(roots, error));
  EXPECT_EQ(error, "roots file '" + path + "' is a FIFO, not a regular file");

  if (saved) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// Messages quote a file's name and text with each control byte as \xNN, so a
// roots file cannot put a control sequence on the user's terminal.
TEST_F(LoadRootsFileTest, MessagesShowControlBytesAsHex) {
  // clang-format off
  struct Case {
    std::string content;
    std::string file_name;
    std::string error;
    const char* why;
  } cases[] = {
      {"\x1b[2J = http://a.example/\n", "f.roots", "f.roots:1: unknown name '\\x1b[2J'", "a name"},
      {"WebSearchRoot = http://a.example/ http://b.example/\x07\x7f/\n", "f.roots",
       "f.roots:1: WebSearchRoot: 'http://b.example/\\x07\\x7f/' holds a blank or a control byte",
       "a mirror: BEL and DEL"},
      {"ProSearchRoot http://a.example/\n", "bad\x1b]0;title\x07.roots",
       "bad\\x1b]0;title\\x07.roots:1: expected Name = value", "the file's name"},
      {"x\xc2\x9b" "2J = http://a.example/\n", "f.roots", "f.roots:1: unknown name 'x\\xc2\\x9b2J'",
       "a C1 control as UTF-8 writes it"},
      {"\xe6\x98\x9f = http://a.example/\n", "f.roots", "f.roots:1: unknown name '\xe6\x98\x9f'",
       "other UTF-8 stays as it is"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SiteRoots roots = BuiltInSiteRoots();
    std::string error;
    EXPECT_FALSE(ParseRoots(c.content, c.file_name, roots, error));
    EXPECT_EQ(error, c.error);
  }
  const std::string named = (dir_ / "a\nb\x1b.roots").string();
  ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
  SiteRoots roots = BuiltInSiteRoots();
  std::string error;
  EXPECT_FALSE(LoadRootsFile(named, roots, error));
  EXPECT_EQ(error,
            "roots file '" + dir_.string() + "/a\\x0ab\\x1b.roots' is a FIFO, not a regular file");
}

}  // namespace
}  // namespace vellox::search
