// Roots files: what the parser takes, and each way a file is refused, with
// the file and line it names.
#include "search/site_roots.h"

#include <gtest/gtest.h>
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

TEST(LoadRootsFileTest, ReadsAFileAndNeverMoreThanItsLimit) {
  char pattern[] = "/tmp/vellox-roots-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string good = (dir / "good.roots").string();
  std::ofstream(good, std::ios::binary) << kGood;
  // clang-format off
  struct Case {
    std::string path;
    const char* error;  // empty: read
    const char* why;
  } cases[] = {
      {good, "", "a good file"},
      {"/dev/zero", "/dev/zero: larger than 1 MiB", "an endless device: read up to the limit only"},
      {dir.string(), "", "a directory"},
      {(dir / "missing").string(), "", "no such file"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SiteRoots roots = BuiltInSiteRoots();
    std::string error;
    const bool read = LoadRootsFile(c.path, roots, error);
    if (c.path == good) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(roots.ResourceSiteRoot1, "http://films.example/");
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, *c.error ? c.error : "cannot read roots file '" + c.path + "'");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vellox::search
