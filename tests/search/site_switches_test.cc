/*
 * Tests SiteSwitches, which keeps a set of disabled site ids in a small text file of "disabled =
 * ID" lines. A fresh object loads the file, records switches and saves them, and a second object
 * pointed at the same path must read the same set back. Each test gets its own temporary folder
 * from the fixture. The file sits three levels below that folder, so the first write has to create
 * the folders. The cases cover the line grammar, the byte bound on the file, refused file kinds,
 * invalid ids, an unwritable path, the default path from HOME or XDG_CONFIG_HOME, and applying the
 * switches to a SearchService.
 */
#include "search/site_switches.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_service.h"

namespace vellox::search {
namespace {

namespace fs = std::filesystem;

class SiteSwitchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X characters in place, so the pattern must be a writable
    // buffer that ends with exactly those characters.
    std::string pattern = (fs::temp_directory_path() / "vellox-switches-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The config/vellox folders do not exist yet, so the first Load in a test sees no file at all.
    path_ = (folder_ / "config" / "vellox" / "sites.conf").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Write(const std::string& text) {
    // Binary mode with no transformation lets CR LF line ends and zero bytes reach the disk as
    // written; each call truncates the file before writing.
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  fs::path folder_;
  std::string path_;
};

// Sets an environment variable for one test and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is saved before it is overwritten, so the destructor can restore it, or unset
    // the variable if there was none.
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SiteSwitchesTest, ChoicesSurviveARestart) {
  SiteSwitches switches(path_);
  EXPECT_TRUE(switches.Load()) << "no file yet is no error";
  EXPECT_TRUE(switches.disabled().empty());

  EXPECT_TRUE(switches.SetEnabled("site3", false));
  EXPECT_TRUE(switches.SetEnabled("my-site", false));
  EXPECT_TRUE(switches.SetEnabled("pro", false));
  EXPECT_TRUE(switches.SetEnabled("pro", true));
  EXPECT_TRUE(switches.SetEnabled("site3", false)) << "switching off twice is no change";
  EXPECT_FALSE(switches.Enabled("site3"));
  EXPECT_TRUE(switches.Enabled("pro"));

  SiteSwitches restarted(path_);
  EXPECT_TRUE(restarted.Load());
  // disabled() is an ordered std::set, so the order of the switches does not matter; "pro" was
  // switched on again and is absent.
  EXPECT_EQ(restarted.disabled(), (std::set<std::string>{"my-site", "site3"}));

  // Written whole: the file holds the lines, nothing is left beside it.
  std::ifstream in(path_);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("disabled = my-site\n"), std::string::npos) << text;
  EXPECT_NE(text.find("disabled = site3\n"), std::string::npos) << text;
  // Counting the folder's entries checks that saving left no temporary or backup file beside
  // sites.conf.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "sites.conf");
  }
  EXPECT_EQ(files, 1);
}

TEST_F(SiteSwitchesTest, ReadsTheLinesItCanAndIgnoresTheRest) {
  // An id of exactly kMaxIdBytes is the longest one kept; one byte more gets the line ignored.
  const std::string longest(kMaxIdBytes, 'a');
  const std::string too_long(kMaxIdBytes + 1, 'b');
  struct Case {
    std::string text;
    std::set<std::string> disabled;
    const char* why;
  } cases[] = {
      {"disabled = site1\ndisabled=site2\n  disabled   =   pro  \n",
       {"site1", "site2", "pro"},
       "blanks around the name and the id do not matter"},
      {"disabled = site1\r\ndisabled = web\r\n", {"site1", "web"}, "CR LF line ends"},
      {"# disabled = site1\n\n\ndisabled = site2", {"site2"}, "comments, blank lines, no last LF"},
      {"disabled = Site1\ndisabled = -x\ndisabled = a b\ndisabled = \ndisabled = é\n",
       {},
       "not a site id: upper case, a leading -, a blank, empty, not ASCII"},
      {"disabled = " + longest + "\ndisabled = " + too_long + "\n",
       {longest},
       "an id of kMaxIdBytes is kept, a longer one ignored"},
      {"enabled = site1\nsite2\ndisabled site3\n[disabled]\ndisabled = site4\n",
       {"site4"},
       "another name, no \"=\": each such line is ignored, the rest still read"},
      {std::string("disabled = site1") + '\0' + "\ndisabled = site2\n",
       {"site2"},
       "a zero byte spoils its line only"},
  };
  // Each case rewrites the same file and loads it into a fresh object, so no state carries over
  // from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Write(c.text);
    SiteSwitches switches(path_);
    EXPECT_TRUE(switches.Load());
    EXPECT_EQ(switches.disabled(), c.disabled);
  }
}

TEST_F(SiteSwitchesTest, RefusesAFileItMustNotRead) {
  std::string full;
  while (full.size() + 17 <= SiteSwitches::kMaxFileBytes) full += "disabled = site1\n";
  // Each appended line is 17 bytes, so the loop stops when the next line would pass the bound. The
  // '#' padding fills the file to exactly kMaxFileBytes and forms a last line that reads as a
  // comment.
  full.resize(SiteSwitches::kMaxFileBytes, '#');
  {
    SCOPED_TRACE("exactly the bound is read");
    Write(full);
    SiteSwitches switches(path_);
    EXPECT_TRUE(switches.Load());
    EXPECT_EQ(switches.disabled(), (std::set<std::string>{"site1"}));
  }
  {
    SCOPED_TRACE("one byte over is refused whole");
    SiteSwitches switches(path_);
    // site9 is switched off before the oversized file is loaded. The empty set afterwards shows
    // that a refused Load also drops what was held in memory.
    EXPECT_TRUE(switches.SetEnabled("site9", false));
    Write(full + "\n");
    EXPECT_FALSE(switches.Load());
    EXPECT_TRUE(switches.disabled().empty());
  }
  {
    SCOPED_TRACE("a FIFO is refused at once, not waited on");
    fs::remove(path_);
    // Opening a FIFO for reading blocks until a writer appears, so this only finishes if Load
    // rejects it without opening it in a way that waits.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    SiteSwitches switches(path_);
    EXPECT_FALSE(switches.Load());
    fs::remove(path_);
  }
  {
    SCOPED_TRACE("a link is not followed");
    const std::string elsewhere = (folder_ / "elsewhere").string();
    std::ofstream(elsewhere) << "disabled = site1\n";
    // The link's target holds a valid line, so an empty result shows that the link itself was
    // refused.
    fs::create_symlink(elsewhere, path_);
    SiteSwitches switches(path_);
    EXPECT_FALSE(switches.Load());
    EXPECT_TRUE(switches.disabled().empty());
  }
}

TEST_F(SiteSwitchesTest, AnInvalidIdOrAnUnwritableFileChangesNothingOnDisk) {
  SiteSwitches switches(path_);
  // Both ids are rejected before any write, which is why no file exists afterwards.
  EXPECT_FALSE(switches.SetEnabled("../x", false));
  EXPECT_FALSE(switches.SetEnabled(std::string(kMaxIdBytes + 1, 'a'), false));
  EXPECT_TRUE(switches.disabled().empty());
  EXPECT_FALSE(fs::exists(path_));

  // The folder the file belongs in is a file: the choice holds for this run.
  std::ofstream((folder_ / "blocked").string()) << "x";
  SiteSwitches blocked((folder_ / "blocked" / "sites.conf").string());
  EXPECT_FALSE(blocked.SetEnabled("site2", false));
  EXPECT_FALSE(blocked.Enabled("site2"));
}

TEST_F(SiteSwitchesTest, WithoutHomeTheSwitchesLiveInMemory) {
  // The ScopedEnv destructors run in reverse order at the end of the test and restore both
  // variables.
  ScopedEnv home("HOME", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(SiteSwitches::DefaultPath(), std::nullopt);
  // With no path, Load finds nothing to read and succeeds, and switches are held only in memory.
  SiteSwitches switches(SiteSwitches::DefaultPath());
  EXPECT_TRUE(switches.Load());
  EXPECT_TRUE(switches.SetEnabled("site4", false));
  EXPECT_EQ(switches.disabled(), (std::set<std::string>{"site4"}));

  // setenv copies the value, so the temporary path string may die after construction. HOME stays
  // unset here, so the default path comes from XDG_CONFIG_HOME alone.
  ScopedEnv set("XDG_CONFIG_HOME", (folder_ / "cfg").c_str());
  EXPECT_EQ(SiteSwitches::DefaultPath(), (folder_ / "cfg" / "vellox" / "sites.conf").string());
}

TEST_F(SiteSwitchesTest, AppliedToTheServiceTheSitesAreLeftOutOfAllSitesSearches) {
  Write("disabled = site2\ndisabled = site5\n");
  SiteSwitches switches(path_);
  ASSERT_TRUE(switches.Load());
  const auto cookies = http::NewMemoryCookieStore();
  SearchService service(nullptr, BuiltInSiteRoots(), {*cookies, platform::DefaultRequestEngine()},
                        {});
  ApplySiteSwitches(service, switches);
  EXPECT_EQ(service.disabled(), (std::set<std::string>{"site2", "site5"}));
  // Of the six built-in resource sites, the two switched off are left out and the order of the
  // rest is kept.
  EXPECT_EQ(service.AllSites(SiteKind::kResource),
            (std::vector<std::string>{"site1", "site3", "site4", "site6"}));
}

}  // namespace
}  // namespace vellox::search
