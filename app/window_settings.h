#pragma once
// What the window remembers from one run to the next, in one INI file at
// $XDG_CONFIG_HOME/vellox/vellox.conf: its size and whether it is maximised,
// each list's header (column widths and order, sort column and direction),
// the tab shown and each tab's radio button, each keyword box's history, the
// filter texts and whether an all-sites list merges rows. With no place for
// the user's files (no HOME) nothing is read or written. GUI thread only.

#include <QString>
#include <array>
#include <optional>

class QAction;
class QHeaderView;
class QTabWidget;
class QWidget;

namespace vellox::app {

class FilterBar;
class KeywordHistory;
class TabView;

// The settings file; none when the user has no configuration directory.
std::optional<QString> WindowSettingsFile();

// The parts of the window that are remembered, per working tab.
struct RememberedParts {
  QWidget* window = nullptr;
  QTabWidget* tabs = nullptr;
  std::array<QHeaderView*, 2> headers{};
  std::array<TabView*, 2> views{};
  std::array<KeywordHistory*, 2> histories{};
  std::array<FilterBar*, 2> filters{};
  QAction* merge = nullptr;
};

// Everything but the headers, which follow once the window has its size
// (RestoreHeaders). A missing or unreadable file changes nothing.
void RestoreWindow(const QString& file, const RememberedParts& parts);
void RestoreHeaders(const QString& file, const RememberedParts& parts);
// Writes everything; `headers`: the header states too.
void SaveWindow(const QString& file, const RememberedParts& parts, bool headers);
// Writes the keyword histories alone (after each search).
void SaveHistories(const QString& file, const RememberedParts& parts);

}  // namespace vellox::app
