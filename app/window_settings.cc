/*
 * Keeps the window's remembered state in one INI file through QSettings, with "window/..." keys
 * for the whole window and "<group>/..." keys for each of the two tabs. RestoreWindow and
 * RestoreHeaders each open their own read-only QSettings and give up at once on a status error.
 * SaveWindow writes everything and then calls SaveHistories, which opens a second QSettings on the
 * same file. Any stored state larger than the size cap is read as empty, so the widget keeps what
 * it has.
 */
#include "app/window_settings.h"

#include <QAction>
#include <QHeaderView>
#include <QSettings>
#include <QTabWidget>
#include <QWidget>

#include "app/filter_bar.h"
#include "app/keyword_history.h"
#include "app/tab_view.h"
#include "platform/xdg_base_dirs.h"

namespace vellox::app {
namespace {

// A header state or window geometry beyond this is not ours: left unread.
constexpr qsizetype kMaxStateBytes = 64 * 1024;

const char* const kTabGroups[] = {"cloud", "film"};

// Builds a tab's key from its index, so Key(1, "radio") gives "film/radio"; `tab` must be 0 or 1.
QString Key(int tab, const char* name) {
  return QString::fromLatin1(kTabGroups[tab]) + QLatin1Char('/') + QLatin1String(name);
}

// A value over kMaxStateBytes reads as empty, and every caller skips empty states, so nothing is
// restored from it.
QByteArray Bytes(const QSettings& settings, const QString& key) {
  QByteArray bytes = settings.value(key).toByteArray();
  return bytes.size() > kMaxStateBytes ? QByteArray() : bytes;
}

}  // namespace

std::optional<QString> WindowSettingsFile() {
  const std::optional<std::string> config = platform::XdgConfigHome();
  if (!config) return std::nullopt;
  return ToQString(*config) + QStringLiteral("/vellox/vellox.conf");
}

void RestoreWindow(const QString& file, const RememberedParts& parts) {
  const QSettings settings(file, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return;
  if (const QByteArray geometry = Bytes(settings, QStringLiteral("window/geometry"));
      !geometry.isEmpty()) {
    parts.window->restoreGeometry(geometry);
  }
  if (settings.contains(QStringLiteral("window/tab"))) {
    const int tab = settings.value(QStringLiteral("window/tab")).toInt();
    // A stored index outside the tab widget's range, such as 5 with two tabs, is ignored.
    if (tab >= 0 && tab < parts.tabs->count()) parts.tabs->setCurrentIndex(tab);
  }
  for (int tab = 0; tab < 2; ++tab) {
    if (settings.contains(Key(tab, "radio"))) {
      parts.views[tab]->SelectRadio(settings.value(Key(tab, "radio")).toInt());
    }
    // A missing key yields an empty list, so the history is set to empty rather than left as it
    // was.
    parts.histories[tab]->SetEntries(settings.value(Key(tab, "history")).toStringList());
    parts.filters[tab]->SetText(settings.value(Key(tab, "filter"))
                                    .toString()
                                    .left(static_cast<qsizetype>(search::kMaxFilterTextBytes)));
  }
  // With no merge action, the flag is neither restored nor saved.
  if (parts.merge != nullptr && settings.contains(QStringLiteral("film/merge"))) {
    parts.merge->setChecked(settings.value(QStringLiteral("film/merge")).toBool());
  }
}

void RestoreHeaders(const QString& file, const RememberedParts& parts) {
  const QSettings settings(file, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return;
  for (int tab = 0; tab < 2; ++tab) {
    const QByteArray state = Bytes(settings, Key(tab, "header"));
    if (!state.isEmpty()) parts.headers[tab]->restoreState(state);
  }
}

void SaveWindow(const QString& file, const RememberedParts& parts, bool headers) {
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue(QStringLiteral("window/geometry"), parts.window->saveGeometry());
  settings.setValue(QStringLiteral("window/tab"), parts.tabs->currentIndex());
  for (int tab = 0; tab < 2; ++tab) {
    // With `headers` false, the header states already in the file stay as they were.
    if (headers) settings.setValue(Key(tab, "header"), parts.headers[tab]->saveState());
    settings.setValue(Key(tab, "radio"), parts.views[tab]->SelectedRadio());
    settings.setValue(Key(tab, "filter"), parts.filters[tab]->Text());
  }
  if (parts.merge != nullptr)
    settings.setValue(QStringLiteral("film/merge"), parts.merge->isChecked());
  // Flushed here so these writes reach the file before SaveHistories opens its own QSettings on
  // it.
  settings.sync();
  SaveHistories(file, parts);
}

void SaveHistories(const QString& file, const RememberedParts& parts) {
  QSettings settings(file, QSettings::IniFormat);
  for (int tab = 0; tab < 2; ++tab) {
    settings.setValue(Key(tab, "history"), parts.histories[tab]->Entries());
  }
  settings.sync();
}

}  // namespace vellox::app
