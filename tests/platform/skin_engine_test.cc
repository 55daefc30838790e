#include "platform/skin_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vellox::platform {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh program directory per test, and an engine that records what it applies.
class SkinEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellox-skin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  SkinEngine NewEngine(const std::filesystem::path& directory) {
    SkinEngine engine(directory);
    engine.SetApplier([this](const std::string& sheet) { applied_.push_back(sheet); });
    return engine;
  }
  std::filesystem::path library() const { return directory_ / kSkinLibraryFileName; }

  std::filesystem::path directory_;
  std::vector<std::string> applied_;
};

TEST(EmbeddedSkinsTest, ThirtyThreeDistinctSkinsNumberedFromOne) {
  std::set<std::string> sheets;
  for (int number = 1; number <= kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    const std::string sheet = StyleSheetForSkin(number);
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(sheet.find('@'), std::string::npos) << "every placeholder filled";
    sheets.insert(sheet);
  }
  EXPECT_EQ(sheets.size(), static_cast<size_t>(kEmbeddedSkinCount));
  EXPECT_TRUE(EmbeddedSkin(0).empty());
  EXPECT_TRUE(EmbeddedSkin(kEmbeddedSkinCount + 1).empty());
}

TEST_F(SkinEngineTest, FirstStartWritesTheLibraryAndAppliesTheSkin) {
  SkinEngine engine = NewEngine(directory_);
  EXPECT_EQ(ApplySkin(kDefaultSkinNumber, engine, directory_), kSkinAttached);
  EXPECT_EQ(ReadFile(library()), std::string(SkinLibraryImage()));
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0], StyleSheetForSkin(kDefaultSkinNumber));
}

TEST_F(SkinEngineTest, LaterStartLeavesAnExistingLibraryAloneAndLoadsIt) {
  // Another library version already sits beside the program: it is used as it is.
  const std::string other = std::string(kSkinLibraryMagic) + "QWidget { color: @text@; }\n";
  WriteFile(library(), other);
  SkinEngine engine = NewEngine(directory_);
  EXPECT_EQ(ApplySkin(kDefaultSkinNumber, engine, directory_), kSkinAttached);
  EXPECT_EQ(ReadFile(library()), other);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0], "QWidget { color: #1b2a3a; }\n");
}

TEST_F(SkinEngineTest, NoUsableLibraryMeansNoSkinAndNoExit) {
  struct Case {
    bool existing_file;
    std::string content;
    bool unwritable_directory;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {true, "MZ not a skin library", false, "a foreign file is left alone and not loaded"},
      {true, "", false, "an empty file is left alone and not loaded"},
      {false, "", true, "the program directory cannot be written"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    applied_.clear();
    std::filesystem::remove_all(library());
    if (c.existing_file) WriteFile(library(), c.content);
    const std::filesystem::path directory =
        c.unwritable_directory ? directory_ / "no-such-directory" : directory_;
    SkinEngine engine = NewEngine(directory);
    EXPECT_EQ(ApplySkin(kDefaultSkinNumber, engine, directory), kSkinLibraryUnavailable);
    EXPECT_TRUE(applied_.empty());
    EXPECT_FALSE(engine.library_loaded());
    if (c.existing_file) {
      EXPECT_EQ(ReadFile(library()), c.content);
    }
  }
}

TEST_F(SkinEngineTest, NothingIsWrittenThroughWhatIsAlreadyThere) {
  const std::filesystem::path elsewhere = directory_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::filesystem::path aimed_at = elsewhere / "aimed-at";
  struct Case {
    std::function<void()> make;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {[&] { std::filesystem::create_symlink(aimed_at, library()); },
       "a dangling link: its target is not created"},
      {[&] { WriteFile(aimed_at, "someone's file");
             std::filesystem::create_symlink(aimed_at, library()); },
       "a link to another file: that file keeps its bytes"},
      {[&] { std::filesystem::create_directory(library()); }, "a directory"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(library());
    std::filesystem::remove_all(aimed_at);
    c.make();
    const bool aimed_at_existed = std::filesystem::exists(aimed_at);
    SkinEngine engine = NewEngine(directory_);
    ApplySkin(kDefaultSkinNumber, engine, directory_);
    EXPECT_EQ(std::filesystem::exists(aimed_at), aimed_at_existed);
    if (aimed_at_existed) {
      EXPECT_EQ(ReadFile(aimed_at), "someone's file");
    }
    EXPECT_NE(std::filesystem::symlink_status(library()).type(),
              std::filesystem::file_type::regular);
  }
}

TEST_F(SkinEngineTest, AttachTakesTheSkinAsABlockWithItsLength) {
  ASSERT_TRUE(EnsureSkinLibraryFile(directory_));
  struct Case {
    std::string block;
    bool null_data;
    int expected;
    bool applied;
    const char* why;
  };
  const std::string sky(EmbeddedSkin(13));
  // clang-format off
  const Case cases[] = {
      {sky, false, kSkinAttached, true, "an embedded skin"},
      {"", true, kSkinAttached, true, "no data removes the skin"},
      {"VelloxSkin 1\nwindow=red;} QWidget { background: url(/etc/passwd)\n", false,
       kSkinDataInvalid, false, "only colours and radii can be set"},
      {"not a skin", false, kSkinDataInvalid, false, "a block without the skin header"},
      {sky.substr(0, sky.find("border=")), false, kSkinDataInvalid, false,
       "a palette without every colour the template uses"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    applied_.clear();
    SkinEngine engine = NewEngine(directory_);
    const auto* data =
        c.null_data ? nullptr : reinterpret_cast<const unsigned char*>(c.block.data());
    EXPECT_EQ(engine.AttachRes(data, static_cast<int>(c.block.size()), "", 0, 0, 0), c.expected);
    if (!c.applied) {
      EXPECT_TRUE(applied_.empty());
      continue;
    }
    ASSERT_EQ(applied_.size(), 1u);
    EXPECT_EQ(applied_[0], c.null_data ? "" : StyleSheetForSkin(13));
  }
}

}  // namespace
}  // namespace vellox::platform
