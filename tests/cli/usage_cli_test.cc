// Every key that `vellox-search --json` writes is documented: in --help, in the
// README and in the manual page. The keys come from a real run against the
// sample sites, so a key added to the output without a word on it fails here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "search/site_roots.h"
#include "tests/support/run_program.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

// Whether `key` stands in `text` as a word of its own (not inside a longer
// name, as "root" is inside "roots").
bool HasWord(const std::string& text, const std::string& key) {
  const auto part_of_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const bool starts = at == 0 || !part_of_name(text[at - 1]);
    const size_t end = at + key.size();
    const bool ends = end == text.size() || !part_of_name(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

// The keys of every object in `json`, nested ones included.
void CollectKeys(const nlohmann::json& json, std::set<std::string>& keys) {
  if (json.is_object()) {
    for (const auto& item : json.items()) {
      keys.insert(item.key());
      CollectKeys(item.value(), keys);
    }
  } else if (json.is_array()) {
    for (const auto& item : json) CollectKeys(item, keys);
  }
}

TEST(UsageTest, EveryJsonKeyIsDocumented) {
  tools::SampleSitesServer sites;
  ASSERT_TRUE(sites.Start("127.0.0.1", 0));
  const search::SiteRoots roots = sites.Roots(search::BuiltInSiteRoots());
  char pattern[] = "/tmp/vellox-usage-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    ::setenv(name, (dir / name).c_str(), 1);  // none of the user's files
  }
  std::ofstream(dir / "sample.roots") << "ResourceSiteRoot3 = " << roots.ResourceSiteRoot3 << "\n"
                                      << "ProSearchRoot = " << roots.ProSearchRoot << "\n";
  const std::vector<std::string> common{"--roots", (dir / "sample.roots").string(), "--cookies",
                                        (dir / "cookies.sqlite").string(), "--json"};

  std::set<std::string> keys;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"film", "--site", "3", "星际"},
        std::vector<std::string>{"cloud", "--pro", "星际"}}) {
    std::vector<std::string> args = common;
    args.insert(args.end(), command.begin(), command.end());
    const ProgramResult run = RunProgram(VELLOX_SEARCH_BINARY, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    ASSERT_FALSE(json["rows"].empty()) << "row keys are read from a row";
    CollectKeys(json, keys);
  }
  // A list cut short says so in a key of its own.
  tools::SampleSitesServer crowded(10001);
  ASSERT_TRUE(crowded.Start("127.0.0.1", 0));
  std::ofstream(dir / "crowded.roots")
      << "ResourceSiteRoot2 = " << crowded.Roots(roots).ResourceSiteRoot2 << "\n";
  const ProgramResult cut =
      RunProgram(VELLOX_SEARCH_BINARY,
                 {"--roots", (dir / "crowded.roots").string(), "--cookies",
                  (dir / "cookies.sqlite").string(), "--json", "film", "--site", "2", "星际"});
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  CollectKeys(nlohmann::json::parse(cut.out), keys);
  // The list of sites.
  const ProgramResult listed = RunProgram(VELLOX_SEARCH_BINARY, {"--json", "sites"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  CollectKeys(nlohmann::json::parse(listed.out.substr(0, listed.out.find('\n'))), keys);
  std::filesystem::remove_all(dir);
  // What the output is known to hold, so that an empty run cannot pass.
  for (const char* key :
       {"source", "status", "http_status", "root", "elapsed_ms", "rows", "final_url", "number",
        "title", "size", "link", "truncated", "id", "caption", "kind", "origin", "file"}) {
    EXPECT_TRUE(keys.count(key)) << key;
  }

  const ProgramResult help = RunProgram(VELLOX_SEARCH_BINARY, {"--help"});
  ASSERT_EQ(help.exit_code, 0);
  const std::string source = VELLOX_SOURCE_DIR;
  const struct {
    std::string name;
    std::string text;
  } documents[] = {
      {"--help", help.out},
      {"README.md", ReadWholeFile(source + "/README.md")},
      {"docs/man/vellox-search.1", ReadWholeFile(source + "/docs/man/vellox-search.1")},
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document.name);
    ASSERT_FALSE(document.text.empty());
    for (const std::string& key : keys) EXPECT_TRUE(HasWord(document.text, key)) << key;
  }
}

}  // namespace
}  // namespace vellox::testing
