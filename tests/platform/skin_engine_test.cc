/*
 * Tests the skin engine: the embedded skins and the sheets built from them, how ApplySkin writes
 * or reuses the skin library file in a program directory, how AttachRes takes a skin block, and
 * that every skin meets WCAG contrast minimums. The fixture gives each test its own temporary
 * directory and engines whose applier appends each applied sheet to applied_, so tests read what
 * was applied from there. Small local parsers read the template's rules, a skin block's key=value
 * palette and @key@ placeholders; the contrast tests join them, as the template names palette keys
 * and each skin's palette gives their colours.
 */
#include "platform/skin_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {
namespace {

// Reads the whole file as raw bytes; binary mode keeps line endings untranslated, so the bytes
// compare exactly with the embedded image.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream truncates the file and is closed at the end of the statement, so the
  // bytes are on disk before the next line reads or links them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh program directory per test, and an engine that records what it applies.
class SkinEngineTest : public ::testing::Test {
 protected:
  // mkdtemp creates a unique directory and rewrites the XXXXXX in the buffer it is given, which is
  // why it gets the string's writable data.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellox-skin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // pattern now holds the name mkdtemp created.
    directory_ = pattern;
  }
  // remove_all deletes links themselves, not their targets, so the links made in the tests go with
  // the directory.
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The applier captures the fixture, not the engine, so it stays valid after the engine is
  // returned; tests clear applied_ themselves when they build several engines.
  SkinEngine NewEngine(const std::filesystem::path& directory) {
    SkinEngine engine(directory);
    engine.SetApplier([this](const std::string& sheet) { applied_.push_back(sheet); });
    return engine;
  }
  std::filesystem::path library() const { return directory_ / kSkinLibraryFileName; }

  std::filesystem::path directory_;
  std::vector<std::string> applied_;
};

// One rule of a style sheet: its selectors (split at commas) and declarations.
struct Rule {
  std::vector<std::string> selectors;
  std::map<std::string, std::string> declarations;
};

// Strips only spaces and line feeds from both ends, so " a \n" gives "a"; text made of nothing
// else gives "".
std::string Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \n");
  if (begin == std::string_view::npos) return "";
  const size_t end = text.find_last_not_of(" \n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Enough of the style-sheet syntax for the skins' sheets: no nested braces,
// no comments, and no semicolon or brace inside a value.
std::vector<Rule> ParseRules(std::string_view sheet) {
  std::vector<Rule> rules;
  // Each pass takes the text before the next '{' as the selectors and the text up to the following
  // '}' as the body.
  while (true) {
    const size_t open = sheet.find('{');
    // No further '{' or no closing '}': any text left over is ignored.
    if (open == std::string_view::npos) break;
    const size_t close = sheet.find('}', open);
    if (close == std::string_view::npos) break;
    Rule rule;
    std::string_view selectors = sheet.substr(0, open);
    // "QMenu, QToolButton" gives "QMenu" and "QToolButton"; with no comma left, substr(0, npos)
    // takes the rest and the loop ends.
    while (!selectors.empty()) {
      const size_t comma = selectors.find(',');
      rule.selectors.push_back(Trim(selectors.substr(0, comma)));
      selectors = comma == std::string_view::npos ? "" : selectors.substr(comma + 1);
    }
    std::string_view body = sheet.substr(open + 1, close - open - 1);
    while (!body.empty()) {
      const size_t semicolon = body.find(';');
      const std::string_view declaration = body.substr(0, semicolon);
      body = semicolon == std::string_view::npos ? "" : body.substr(semicolon + 1);
      const size_t colon = declaration.find(':');
      // Pieces without a colon, such as the blank after the last ';', are skipped.
      if (colon == std::string_view::npos) continue;
      // Split at the first colon, so a value keeps any later colons; a property given twice in one
      // rule keeps its last value.
      rule.declarations[Trim(declaration.substr(0, colon))] = Trim(declaration.substr(colon + 1));
    }
    rules.push_back(std::move(rule));
    // Moves past the closing brace so the next pass starts at the following rule.
    sheet.remove_prefix(close + 1);
  }
  return rules;
}

// The palette of a skin block: its key=value lines after the header.
std::map<std::string, std::string> ParsePalette(std::string_view block) {
  std::map<std::string, std::string> palette;
  // Drops as many bytes as the header has without checking them; std::min keeps a block shorter
  // than the header from overrunning.
  block.remove_prefix(std::min(block.size(), kSkinBlockMagic.size()));
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? "" : block.substr(end + 1);
    const size_t eq = line.find('=');
    // Lines without '=', such as blank ones, are ignored; the split is at the first '=', and a key
    // given twice keeps its last value.
    if (eq != std::string_view::npos) {
      palette[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
  }
  return palette;
}

// The @key@ placeholders in a template value, in order.
std::vector<std::string> Placeholders(std::string_view value) {
  std::vector<std::string> keys;
  while (true) {
    // Placeholders are taken in pairs of '@': "@a@ on @b@" gives "a" then "b", and a lone '@' left
    // at the end is ignored.
    const size_t open = value.find('@');
    if (open == std::string_view::npos) break;
    const size_t close = value.find('@', open + 1);
    if (close == std::string_view::npos) break;
    keys.emplace_back(value.substr(open + 1, close - open - 1));
    value.remove_prefix(close + 1);
  }
  return keys;
}

// WCAG 2.x relative luminance of "#rrggbb".
double Luminance(const std::string& colour) {
  const double weights[] = {0.2126, 0.7152, 0.0722};
  double luminance = 0;
  for (int i = 0; i < 3; ++i) {
    // Reads the hex pairs at offsets 1, 3 and 5, so the colour must be "#rrggbb"; "#ffffff" gives
    // c = 1 for each channel and a luminance of 1.0, "#000000" gives 0.
    const double c = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    // Undoes the sRGB transfer curve before weighting, so mid-grey "#808080" counts for about
    // 0.22, not 0.5.
    luminance += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return luminance;
}

double Contrast(const std::string& a, const std::string& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // The ratio does not depend on the order of a and b and runs from 1 to 21: white on black gives
  // (1 + 0.05) / (0 + 0.05) = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The template with its @key@ placeholders, taken from the library image after the magic header.
std::string_view TemplateText() { return SkinLibraryImage().substr(kSkinLibraryMagic.size()); }

// Normal text needs 4.5:1 against what it is drawn on; a component's outline
// 3:1 against what surrounds it (WCAG 2.x, level AA).
constexpr double kTextContrast = 4.5;
constexpr double kOutlineContrast = 3.0;

// Every skin from 1 to kEmbeddedSkinCount must produce a non-empty sheet with every placeholder
// filled.
TEST(EmbeddedSkinsTest, ThirtyThreeDistinctSkinsNumberedFromOne) {
  std::set<std::string> sheets;
  for (int number = 1; number <= kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    const std::string sheet = StyleSheetForSkin(number);
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(sheet.find('@'), std::string::npos) << "every placeholder filled";
    sheets.insert(sheet);
  }
  // The set drops equal sheets, so its size matches the count only if every skin's sheet differs
  // from every other.
  EXPECT_EQ(sheets.size(), static_cast<size_t>(kEmbeddedSkinCount));
  // Numbers just outside the range 1..kEmbeddedSkinCount give an empty block.
  EXPECT_TRUE(EmbeddedSkin(0).empty());
  EXPECT_TRUE(EmbeddedSkin(kEmbeddedSkinCount + 1).empty());
}

// With no library present, ApplySkin writes the embedded image byte for byte and applies the
// default skin's sheet exactly once.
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
  // A library with the right header but another template; the test expects the default skin to
  // fill @text@ with #1b2a3a.
  WriteFile(library(), other);
  SkinEngine engine = NewEngine(directory_);
  EXPECT_EQ(ApplySkin(kDefaultSkinNumber, engine, directory_), kSkinAttached);
  EXPECT_EQ(ReadFile(library()), other);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0], "QWidget { color: #1b2a3a; }\n");
}

// Each case must end with kSkinLibraryUnavailable, nothing applied and no library loaded, and a
// file that was there must keep its bytes.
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
    // Resets what earlier cases left, so each case starts from the same state.
    applied_.clear();
    std::filesystem::remove_all(library());
    if (c.existing_file) WriteFile(library(), c.content);
    // The subdirectory is never created, so no library can be written there.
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

// Whatever already sits at the library's path (a link or a directory) must not be written through
// or replaced.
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
    // Recorded before the engine runs, so the check below sees whether ApplySkin created or
    // removed the link's target.
    const bool aimed_at_existed = std::filesystem::exists(aimed_at);
    SkinEngine engine = NewEngine(directory_);
    // The return value is not checked; only what happens on disk is.
    ApplySkin(kDefaultSkinNumber, engine, directory_);
    EXPECT_EQ(std::filesystem::exists(aimed_at), aimed_at_existed);
    if (aimed_at_existed) {
      EXPECT_EQ(ReadFile(aimed_at), "someone's file");
    }
    // symlink_status does not follow links, so this sees the link or directory itself: it must not
    // have been swapped for a regular file.
    EXPECT_NE(std::filesystem::symlink_status(library()).type(),
              std::filesystem::file_type::regular);
  }
}

TEST_F(SkinEngineTest, AttachTakesTheSkinAsABlockWithItsLength) {
  // The library must be on disk before AttachRes can fill its template.
  ASSERT_TRUE(EnsureSkinLibraryFile(directory_));
  struct Case {
    std::string block;
    bool null_data;
    int expected;
    bool applied;
    const char* why;
  };
  // Skin 13's block serves as a valid input and, cut short, as an invalid one.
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
    // In the null case the block is empty, so a null pointer is passed with length 0.
    const auto* data =
        c.null_data ? nullptr : reinterpret_cast<const unsigned char*>(c.block.data());
    EXPECT_EQ(engine.AttachRes(data, static_cast<int>(c.block.size()), "", 0, 0, 0), c.expected);
    if (!c.applied) {
      EXPECT_TRUE(applied_.empty());
      continue;
    }
    ASSERT_EQ(applied_.size(), 1u);
    // Null data applies an empty sheet; a valid block applies the same sheet that
    // StyleSheetForSkin builds for that skin.
    EXPECT_EQ(applied_[0], c.null_data ? "" : StyleSheetForSkin(13));
  }
}

// Every pair of a text colour and the colour it is drawn on, as the template
// uses them, reads at 4.5:1 on every skin: normal text, edit-box and list
// selections, tabs, buttons, menu items. A rule that sets a text colour on a
// background of its own is checked against it (each stop of a gradient); one
// that draws on what lies under it names that here. Disabled text is left out.
TEST(EmbeddedSkinsTest, EveryTextReadsOnItsBackgroundOnEverySkin) {
  // What a rule without a background of its own is drawn on.
  const std::map<std::string, std::vector<std::string>> stands_on = {
      {"QGroupBox::title", {"window"}},
      {"QMessageBox QLabel", {"window"}},
      {"QMenu::item", {"base"}},
  };
  struct Pair {
    std::string selector;
    std::string text;
    std::vector<std::string> backgrounds;
  };
  std::vector<Pair> pairs;
  // The template is read rather than a finished sheet, so each pair is named by palette keys and
  // can be checked on every skin.
  for (const Rule& rule : ParseRules(TemplateText())) {
    for (const std::string& selector : rule.selectors) {
      // Disabled text is exempt from the contrast check.
      if (selector.find(":disabled") != std::string::npos) continue;
      // ASSERT inside the lambda only returns from the lambda, skipping this pair, while the test
      // goes on and is marked failed.
      const auto add = [&](const char* text_property, const char* background_property) {
        const auto text = rule.declarations.find(text_property);
        if (text == rule.declarations.end()) return;
        const std::vector<std::string> text_keys = Placeholders(text->second);
        // A text colour must be exactly one placeholder, so it maps to one palette key.
        ASSERT_EQ(text_keys.size(), 1u) << selector << " " << text_property;
        const auto background = rule.declarations.find(background_property);
        std::vector<std::string> backgrounds;
        // A gradient background gives one placeholder per stop, and the text is checked against
        // each stop.
        if (background != rule.declarations.end()) backgrounds = Placeholders(background->second);
        // No background of the rule's own: the selector must be listed in stands_on, or the test
        // fails for that selector.
        if (backgrounds.empty()) {
          const auto known = stands_on.find(selector);
          ASSERT_NE(known, stands_on.end())
              << selector << " sets " << text_property << " with no background: say what it "
              << "is drawn on";
          backgrounds = known->second;
        }
        pairs.push_back({selector + " " + text_property, text_keys[0], backgrounds});
      };
      add("color", "background-color");
      add("selection-color", "selection-background-color");
    }
  }
  // The template's own text: the window, edit boxes and lists, selections,
  // menu items and group titles are all among the pairs.
  const auto has = [&pairs](const std::string& selector) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const Pair& p) { return p.selector == selector; });
  };
  // If the parser missed these rules, the loop below would have fewer pairs to check and could
  // pass without them.
  for (const char* selector : {"QWidget color", "QWidget selection-color", "QLineEdit color",
                               "QTreeView::item:selected color", "QMenu::item color",
                               "QMenu::item:selected color", "QGroupBox::title color"}) {
    EXPECT_TRUE(has(selector)) << selector;
  }

  for (int number = 1; number <= kEmbeddedSkinCount; ++number) {
    std::map<std::string, std::string> palette = ParsePalette(EmbeddedSkin(number));
    // operator[] on a palette without "name" inserts an empty entry, which only shortens the
    // trace.
    SCOPED_TRACE("skin " + std::to_string(number) + " " + palette["name"]);
    for (const Pair& pair : pairs) {
      for (const std::string& background : pair.backgrounds) {
        // Every key the template uses must be in every skin's palette; a missing one stops this
        // skin's checks.
        ASSERT_EQ(palette.count(pair.text), 1u) << pair.text;
        ASSERT_EQ(palette.count(background), 1u) << background;
        EXPECT_GE(Contrast(palette[pair.text], palette[background]), kTextContrast)
            << pair.selector << ": " << pair.text << " " << palette[pair.text] << " on "
            << background << " " << palette[background];
      }
    }
  }
}

// Whatever pops up over the window is drawn by the skin: menus (the row menu,
// the menu of the film tab's menu button) with an outline that stands apart
// from the window and the lists, their items in the skin's colours with a
// state for the item under the pointer; message boxes; tool buttons with their
// pressed state and the parts of a button with a menu.
TEST(EmbeddedSkinsTest, EverySkinDrawsMenusMessageBoxesAndToolButtons) {
  struct Case {
    const char* selector;
    const char* property;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"QMenu", "border", "a menu has an outline"},
      {"QMenu", "background-color", "a menu has the skin's background"},
      {"QMenu", "color", "a menu has the skin's text colour"},
      {"QMenu::item", "color", "menu items in the skin's text colour"},
      {"QMenu::item:selected", "background-color", "the item under the pointer is marked"},
      {"QMenu::item:selected", "color", "the marked item's text has its own colour"},
      {"QMessageBox", "background-color", "a message box has the skin's background"},
      {"QMessageBox", "border", "a message box has an outline of its own"},
      {"QToolButton", "background-color", "a tool button is drawn by the skin"},
      {"QToolButton", "border", "a tool button has the skin's border"},
      {"QToolButton", "color", "a tool button's text (the arrow) in the skin's colour"},
      {"QToolButton:pressed", "background-color", "a pressed tool button is marked"},
      {"QToolButton:pressed", "color", "a pressed tool button's text has its own colour"},
      {"QToolButton::menu-button", "border-left", "the menu part of a button is set apart"},
      {"QToolButton::menu-indicator", "subcontrol-position", "the menu arrow has its place"},
  };
  // clang-format on
  for (int number = 1; number <= kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    // Rules are merged per selector, with a later rule overwriting an earlier one's property, as a
    // style sheet applies them.
    std::map<std::string, std::map<std::string, std::string>> sheet;
    for (const Rule& rule : ParseRules(StyleSheetForSkin(number))) {
      for (const std::string& selector : rule.selectors) {
        for (const auto& [property, value] : rule.declarations) sheet[selector][property] = value;
      }
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      // operator[] gives an empty value for a missing selector or property, so absence and an
      // empty value both fail.
      EXPECT_FALSE(sheet[c.selector][c.property].empty()) << c.selector << " " << c.property;
    }
    std::map<std::string, std::string> palette = ParsePalette(EmbeddedSkin(number));
    for (const char* popup : {"QMenu", "QMessageBox"}) {
      const std::string& border = sheet[popup]["border"];
      // rfind with position 0 tests that the border starts with "1px solid #".
      ASSERT_EQ(border.rfind("1px solid #", 0), 0u) << popup << ": " << border;
      // "1px solid #445566" gives "#445566"; Luminance reads only its first seven characters.
      const std::string outline = border.substr(border.find('#'));
      // The outline must stand out at 3:1 against both the window and the lists' base colour.
      for (const char* around : {"window", "base"}) {
        EXPECT_GE(Contrast(outline, palette[around]), kOutlineContrast)
            << popup << " outline " << outline << " over " << around << " " << palette[around];
      }
    }
  }
}

}  // namespace
}  // namespace vellox::platform
