// vellox: the window. Builds the routines, shows the main window and runs the
// event loop; closing the window ends the program.

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/qt_user_interaction.h"
#include "app/startup.h"
#include "app/workers.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_environment.h"
#include "search/site_roots.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The taskbar and the window manager match the window to data/vellox.desktop.
  QGuiApplication::setDesktopFileName("vellox");
  QApplication::setWindowIcon(QIcon(":/vellox/vellox.svg"));
  const vellox::search::SiteRoots roots = vellox::search::BuiltInSiteRoots();
  const auto [cookies, store_warning] = vellox::http::OpenCookieStore(
      vellox::http::DefaultCookieStorePath(), vellox::http::StoreFile::kDefault);
  if (!store_warning.empty()) std::fprintf(stderr, "vellox: %s\n", store_warning.c_str());
  const vellox::search::SearchEnvironment environment{
      roots, {*cookies, vellox::platform::DefaultRequestEngine()}};
  vellox::app::MainWindow window(vellox::app::MakeTabRoutines(environment));
  window.show();
  // Let the window be exposed and painted before the notice fetch, which blocks
  // this thread until an unreachable host's time-out. A window manager may take
  // a few round trips to map it; one it never exposes waits at most this long.
  constexpr int kExposeWaitMilliseconds = 300;
  QElapsedTimer waited;
  waited.start();
  while (!window.windowHandle()->isExposed() && waited.elapsed() < kExposeWaitMilliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QCoreApplication::processEvents();
  // A newer version announced by the notice page ends the program here.
  if (!vellox::app::RunStartup(window, environment, vellox::app::DesktopUserInteraction())) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  const int exit_code = QApplication::exec();
  // Workers may still be fetching with what main() owns. End here, without
  // waiting for them and without destroying anything under them.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
