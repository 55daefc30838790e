// The skin library's style-sheet template and the palettes of the 33 embedded
// skins, all our own. Each skin block is the text form of one palette row.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/skin_engine.h"

namespace vellox::platform {
namespace {

// Qt style-sheet syntax; @name@ is filled from the skin's palette.
constexpr std::string_view kStyleTemplate = R"css(QWidget {
  background-color: @window@;
  color: @text@;
  selection-background-color: @accent@;
  selection-color: @accent_text@;
}
QWidget:disabled { color: @border@; }
QLabel, QRadioButton, QCheckBox { background: transparent; }
QRadioButton::indicator {
  width: 12px;
  height: 12px;
  border: 1px solid @indicator@;
  border-radius: 7px;
  background-color: @base@;
}
QRadioButton::indicator:hover { border-color: @accent@; }
QRadioButton::indicator:checked {
  border-color: @accent@;
  background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                    stop: 0 @accent@, stop: 0.45 @accent@,
                                    stop: 0.55 @base@, stop: 1 @base@);
}
QRadioButton::indicator:disabled { border-color: @border@; }
QTabWidget::pane {
  border: 1px solid @border@;
  border-radius: @radius@px;
  top: -1px;
  background-color: @window@;
}
QTabBar::tab {
  background-color: @base@;
  color: @text@;
  border: 1px solid @border@;
  border-bottom: none;
  border-top-left-radius: @radius@px;
  border-top-right-radius: @radius@px;
  padding: 4px 14px;
  margin-right: 2px;
}
QTabBar::tab:selected { background-color: @accent@; color: @accent_text@; }
QTabBar::tab:hover:!selected { border-color: @accent@; }
QGroupBox {
  border: 1px solid @border@;
  border-radius: @radius@px;
  margin-top: 9px;
  padding-top: 3px;
}
QGroupBox::title {
  subcontrol-origin: margin;
  left: 8px;
  padding: 0 3px;
  color: @heading@;
}
QLineEdit, QTextEdit, QPlainTextEdit {
  background-color: @base@;
  color: @text@;
  border: 1px solid @border@;
  border-radius: @radius@px;
  padding: 2px 4px;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: @accent@; }
QPushButton {
  background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 @base@, stop: 1 @window@);
  color: @text@;
  border: 1px solid @border@;
  border-radius: @radius@px;
  padding: 3px 12px;
}
QPushButton:hover { border-color: @accent@; }
QPushButton:pressed, QPushButton:default:pressed {
  background-color: @accent@;
  color: @accent_text@;
}
QTreeView, QTreeWidget, QListView, QTableView {
  background-color: @base@;
  alternate-background-color: @window@;
  color: @text@;
  border: 1px solid @border@;
}
QTreeView::item:selected, QListView::item:selected, QTableView::item:selected {
  background-color: @accent@;
  color: @accent_text@;
}
QHeaderView::section {
  background-color: @window@;
  color: @text@;
  border: none;
  border-right: 1px solid @border@;
  border-bottom: 1px solid @border@;
  padding: 3px 6px;
}
QScrollBar:vertical, QScrollBar:horizontal { background-color: @window@; border: none; }
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {
  background-color: @border@;
  border-radius: 3px;
  min-height: 20px;
  min-width: 20px;
}
QScrollBar::handle:hover { background-color: @accent@; }
QToolTip {
  background-color: @base@;
  color: @text@;
  border: 1px solid @accent@;
}
QToolButton {
  background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 @base@, stop: 1 @window@);
  color: @text@;
  border: 1px solid @border@;
  border-radius: @radius@px;
  padding: 0px;
}
QToolButton:hover { border-color: @accent@; }
QToolButton:pressed, QToolButton:checked, QToolButton:open {
  background-color: @accent@;
  color: @accent_text@;
  border-color: @accent@;
}
QToolButton[popupMode="1"] { padding-right: 14px; }
QToolButton::menu-button {
  width: 13px;
  border: none;
  border-left: 1px solid @border@;
}
QToolButton::menu-button:pressed { background-color: @accent@; }
QToolButton::menu-indicator {
  subcontrol-origin: padding;
  subcontrol-position: bottom right;
  right: 1px;
  bottom: 1px;
}
QMenu {
  background-color: @base@;
  color: @text@;
  border: 1px solid @frame@;
  padding: 3px 0px;
}
QMenu::item {
  background-color: transparent;
  color: @text@;
  padding: 4px 20px 4px 16px;
}
QMenu::item:selected { background-color: @accent@; color: @accent_text@; }
QMenu::item:disabled, QMenu::item:disabled:selected {
  background-color: transparent;
  color: @muted@;
}
QMenu::separator {
  height: 1px;
  margin: 3px 6px;
  background-color: @border@;
}
QMessageBox {
  background-color: @window@;
  border: 1px solid @frame@;
}
QMessageBox QLabel { color: @text@; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QMessageBox QPushButton { min-width: 64px; }
)css";

// One skin's palette. Every colour is "#rrggbb" text written as-is into the skin block.
// ParseSkinBlock rejects the whole block unless each colour is '#' plus six hex digits and the
// radius is one or two decimal digits, so radius must stay within 0..99.
struct Palette {
  const char* name;
  const char* window;
  const char* base;
  const char* text;
  const char* accent;
  const char* accent_text;
  const char* border;
  int radius;
};

// Skin n is row n - 1. Row 13 is the program's default look.
constexpr std::array<Palette, kEmbeddedSkinCount> kPalettes{{
    {"Porcelain", "#f4f6f8", "#ffffff", "#1f2933", "#3b75cc", "#ffffff", "#c5ccd6", 3},
    {"Graphite", "#2b2f36", "#1f2328", "#e6e8eb", "#5a9cf8", "#0d1117", "#444c56", 3},
    {"Sage", "#eef3ee", "#fbfdfb", "#22332a", "#538052", "#ffffff", "#b9cdb9", 4},
    {"Sand", "#f6f0e4", "#fffcf5", "#3b3024", "#9c6c29", "#ffffff", "#d9c9ad", 2},
    {"Midnight", "#1c2333", "#141a26", "#dfe6f3", "#6c8cff", "#0b1020", "#33405a", 4},
    {"Rose", "#f8eef1", "#fffafb", "#3a2228", "#be5173", "#ffffff", "#e2c3cd", 6},
    {"Ocean", "#e8f2f7", "#f9fcfe", "#16313f", "#1f7fa8", "#ffffff", "#b6d3e1", 3},
    {"Lavender", "#f1eef8", "#fcfbff", "#2c2540", "#7b5fc7", "#ffffff", "#cfc6e6", 5},
    {"Pine", "#1f2a24", "#17201b", "#dce8df", "#58b27a", "#0f1712", "#35473c", 2},
    {"Amber", "#fdf5e6", "#fffdf8", "#3d2f12", "#e09a1a", "#1f1400", "#e6d2a8", 3},
    {"Slate", "#e4e8ee", "#f5f7fa", "#1e2530", "#4a6280", "#ffffff", "#b4bfcc", 0},
    {"Mint", "#e9f7f2", "#fbfffd", "#173a2f", "#1c8562", "#ffffff", "#b3e0cf", 4},
    {"Sky", "#eaf1f8", "#ffffff", "#1b2a3a", "#2f74c0", "#ffffff", "#b8c9dc", 3},
    {"Coral", "#fdf0ec", "#fffaf8", "#3c241c", "#c45238", "#ffffff", "#eccabf", 5},
    {"Ember", "#302a27", "#231f1d", "#eee6e0", "#e39b5c", "#1a1410", "#4d4440", 3},
    {"Glacier", "#f0f7fb", "#ffffff", "#1d3140", "#5aa9d6", "#0b2030", "#c9dfeb", 6},
    {"Olive", "#f1f2e6", "#fcfdf6", "#30321c", "#6f7b22", "#ffffff", "#cfd2b0", 2},
    {"Plum", "#2e2233", "#221927", "#eadff0", "#c07ad8", "#1a0f20", "#4a3a52", 4},
    {"Steel", "#dfe3e8", "#f3f5f7", "#202428", "#5c6b7a", "#ffffff", "#aeb6bf", 0},
    {"Peach", "#fff3ea", "#fffbf7", "#402a1c", "#f08c4a", "#2a1505", "#f0d3bd", 5},
    {"Teal", "#e6f4f4", "#f9fefe", "#133536", "#158285", "#ffffff", "#addbdc", 3},
    {"Ruby", "#f6ecec", "#fffafa", "#3a1c1c", "#b23a3a", "#ffffff", "#dfc0c0", 2},
    {"Fjord", "#2e3440", "#272c36", "#e5e9f0", "#88c0d0", "#1a1f28", "#434c5e", 4},
    {"Lemon", "#fbf9e4", "#fffef6", "#35321a", "#86760f", "#ffffff", "#e0dbaa", 3},
    {"Cobalt", "#1a2540", "#121a30", "#dde5f7", "#4f8cf0", "#08101f", "#2e3d63", 2},
    {"Moss", "#e9eee3", "#f9fbf6", "#283220", "#5d7f44", "#ffffff", "#c3cfb6", 4},
    {"Orchid", "#f6eef6", "#fffbff", "#382238", "#a050a0", "#ffffff", "#ddc5dd", 6},
    {"Clay", "#f3ebe5", "#fdf9f6", "#3a2a20", "#a26743", "#ffffff", "#d8c4b6", 3},
    {"Ink", "#202124", "#17181a", "#e8eaed", "#8ab4f8", "#101114", "#3c4043", 5},
    {"Lagoon", "#e8f8fb", "#fafeff", "#143840", "#158196", "#ffffff", "#b1dde6", 3},
    {"Blossom", "#fbeff3", "#fffafc", "#3d2530", "#b45877", "#ffffff", "#efcbd7", 6},
    {"Indigo", "#eceef8", "#fbfbff", "#1f2344", "#3f51b5", "#ffffff", "#c3c8e6", 3},
    {"Espresso", "#2a211c", "#201915", "#efe4da", "#c8915a", "#1a120c", "#4a3b32", 2},
}};

// Text must stand out from what it is drawn on by at least this contrast ratio
// (WCAG 2.x, level AA for normal text).
constexpr double kMinimumTextContrast = 4.5;
// How far a derived text colour moves toward the skin's text colour per step.
constexpr int kMixSteps = 16;

// Red, green and blue in that order, each 0..255, as ParseColour reads them and RelativeLuminance
// weighs them.
struct Rgb {
  int channel[3];
};

// Reads the hex pairs at offsets 1, 3 and 5, so "#ff8000" gives 255, 128, 0. The input must have
// the "#rrggbb" form: std::stoi throws on a pair that is not hex. It is only given palette strings
// and FormatColour's own output.
Rgb ParseColour(std::string_view colour) {
  Rgb rgb{};
  for (int i = 0; i < 3; ++i) {
    rgb.channel[i] = std::stoi(std::string(colour.substr(1 + 2 * i, 2)), nullptr, 16);
  }
  return rgb;
}

std::string FormatColour(const Rgb& rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string colour = "#";
  for (int value : rgb.channel) {
    colour += kHex[value / 16];
    colour += kHex[value % 16];
  }
  return colour;
}

// `a` moved `step` / kMixSteps of the way toward `b`.
Rgb Mix(const Rgb& a, const Rgb& b, int step) {
  // Integer division truncates. Step 0 returns `a`, step kMixSteps returns `b`, and step 8 from 0
  // toward 255 gives (0*8 + 255*8) / 16 = 2040 / 16 = 127, not 128.
  Rgb mixed{};
  for (int i = 0; i < 3; ++i) {
    mixed.channel[i] = (a.channel[i] * (kMixSteps - step) + b.channel[i] * step) / kMixSteps;
  }
  return mixed;
}

// Relative luminance as WCAG 2.x defines it, over sRGB.
double RelativeLuminance(const Rgb& rgb) {
  // Each channel is scaled to 0..1 and linearised: values up to 0.04045 are divided by 12.92,
  // higher ones are raised to the power 2.4. The weighted sum lies in 0..1, 0 for black and 1 for
  // white.
  static constexpr double kWeight[] = {0.2126, 0.7152, 0.0722};
  double luminance = 0;
  for (int i = 0; i < 3; ++i) {
    const double c = rgb.channel[i] / 255.0;
    luminance += kWeight[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return luminance;
}

// The lighter luminance always goes on top, so the argument order does not matter. The ratio runs
// from 1 (equal luminance) to 21 (black on white: 1.05 / 0.05).
double ContrastRatio(const Rgb& a, const Rgb& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// "#rrggbb" halfway between two colours of that form.
std::string Halfway(std::string_view a, std::string_view b) {
  // The midpoint is kMixSteps / 2 = 8 steps of 16, with the same truncation as Mix.
  return FormatColour(Mix(ParseColour(a), ParseColour(b), kMixSteps / 2));
}

// `colour` as it is where it reads on both backgrounds, or else moved just far
// enough toward `text` (which reads on both) to do so.
std::string ReadableOn(std::string_view colour, std::string_view text, std::string_view background1,
                       std::string_view background2) {
  // Both backgrounds are reparsed on each pass; with at most kMixSteps passes the cost is small.
  const Rgb from = ParseColour(colour);
  const Rgb to = ParseColour(text);
  // Step 0 tests the colour unchanged, and the first step that passes wins, so the result moves as
  // little as possible. Steps stop at 15, so the loop never tests `text` itself.
  for (int step = 0; step < kMixSteps; ++step) {
    const Rgb mixed = Mix(from, to, step);
    if (ContrastRatio(mixed, ParseColour(background1)) >= kMinimumTextContrast &&
        ContrastRatio(mixed, ParseColour(background2)) >= kMinimumTextContrast) {
      return FormatColour(mixed);
    }
  }
  // Nothing short of `text` passed, so `text` is returned without its own contrast being checked;
  // that it reads on both backgrounds is left to the palette.
  return std::string(text);
}

// Builds the text form ParseSkinBlock reads: the block magic line, then one "key=value\n" line per
// entry. Every @key@ in kStyleTemplate must have a line here, or FillTemplate returns an empty
// sheet and AttachRes reports kSkinDataInvalid. "name" is written but refused as a template key.
std::string SkinBlock(const Palette& p) {
  std::string block(kSkinBlockMagic);
  const auto line = [&block](std::string_view key, std::string_view value) {
    block.append(key).append("=").append(value).append("\n");
  };
  line("name", p.name);
  line("window", p.window);
  line("base", p.base);
  line("text", p.text);
  line("accent", p.accent);
  line("accent_text", p.accent_text);
  line("border", p.border);
  // The ring of an unselected radio button: far enough from the background to
  // be seen on every skin, softer than the text.
  line("indicator", Halfway(p.text, p.window));
  // Captions drawn in the accent colour on the window (group titles).
  line("heading", ReadableOn(p.accent, p.text, p.window, p.base));
  // The outline of a pop-up (menus, message boxes): it must stand apart from
  // the window it lies over, which the softer border colour does not always do.
  line("frame", Halfway(p.border, p.text));
  // Menu items that cannot be chosen: plainly dimmer than the text.
  line("muted", Halfway(p.text, p.base));
  // std::to_string of a negative or three-digit radius would fail IsRadius and make the whole
  // block invalid.
  line("radius", std::to_string(p.radius));
  return block;
}

}  // namespace

// Built once on the first call; the returned view points into a function-local static, so it stays
// valid for the rest of the program. StyleSheetForSkin strips the magic prefix from it to recover
// the template.
std::string_view SkinLibraryImage() {
  static const std::string image = std::string(kSkinLibraryMagic) + std::string(kStyleTemplate);
  return image;
}

// All 33 blocks are built on the first call, even when that call's number is out of range. Each
// later call only indexes the static array.
std::string_view EmbeddedSkin(int number) {
  static const auto blocks = [] {
    std::array<std::string, kEmbeddedSkinCount> all;
    for (int i = 0; i < kEmbeddedSkinCount; ++i) all[i] = SkinBlock(kPalettes[i]);
    return all;
  }();
  // An out-of-range number gives an empty view. ApplySkin turns that into null data, so AttachRes
  // removes the skin instead of failing.
  if (number < 1 || number > kEmbeddedSkinCount) return {};
  // Skin numbers start at 1, so skin 1 is blocks[0] and kDefaultSkinNumber 13 is blocks[12].
  return blocks[number - 1];
}

}  // namespace vellox::platform
