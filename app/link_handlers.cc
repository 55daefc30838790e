/*
 * DownloadScheme picks out a download-program scheme from a link. DesktopLinkHandlers asks
 * xdg-mime whether a default program exists for a scheme, remembering each answer in known_, and
 * passes links to the desktop services.
 */
#include "app/link_handlers.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include "app/tab_view.h"

namespace vellox::app {
namespace {

// How long xdg-mime may take before the scheme counts as having no program.
constexpr int kQueryMilliseconds = 1000;
// An answer is a desktop file's name: one short line.
constexpr qint64 kMaxAnswerBytes = 4096;

}  // namespace

std::string DownloadScheme(std::string_view link) {
  // Example: "MAGNET:?xt=…" gives "magnet"; a link with no colon gives an empty string. Only ASCII
  // letters are lowered.
  const size_t colon = link.find(':');
  if (colon == std::string_view::npos) return std::string();
  std::string scheme(link.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view known : kDownloadSchemes) {
    if (scheme == known) return scheme;
  }
  return std::string();
}

bool DesktopLinkHandlers::HasHandler(const std::string& scheme) {
  // A cached false is kept too, so a scheme found without a program stays without one for the run.
  if (const auto it = known_.find(scheme); it != known_.end()) return it->second;
  QProcess query;
  query.start(QStringLiteral("xdg-mime"),
              {QStringLiteral("query"), QStringLiteral("default"),
               QStringLiteral("x-scheme-handler/") + ToQString(scheme)});
  bool found = false;
  // A handler counts only after a normal exit with code 0 and a non-blank answer within the first
  // kMaxAnswerBytes.
  if (query.waitForStarted(kQueryMilliseconds) && query.waitForFinished(kQueryMilliseconds)) {
    found = query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
            !query.read(kMaxAnswerBytes).trimmed().isEmpty();
  } else {
    // The process is killed and then waited for, so it has ended before the QProcess is destroyed.
    query.kill();
    query.waitForFinished(kQueryMilliseconds);
  }
  known_[scheme] = found;
  return found;
}

void DesktopLinkHandlers::Open(const std::string& link) {
  QDesktopServices::openUrl(QUrl(ToQString(link), QUrl::TolerantMode));
}

DesktopLinkHandlers& DesktopHandlers() {
  // This is created on first use, and every caller shares it.
  static DesktopLinkHandlers handlers;
  return handlers;
}

}  // namespace vellox::app
