// vellox: the window. Builds the routines, shows the main window, starts the
// start-up sequence and runs the event loop; closing the window ends the
// program.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  // The user's roots file over the built-in roots; a bad one is reported once
  // the window shows, and the built-in roots serve.
  vellox::search::SiteRoots roots = vellox::search::BuiltInSiteRoots();
  std::string roots_error;
  if (!vellox::search::LoadUserRoots(roots, roots_error)) {
    roots = vellox::search::BuiltInSiteRoots();
  }
  const auto [cookies, store_warning] = vellox::http::OpenCookieStore(
      vellox::http::DefaultCookieStorePath(), vellox::http::StoreFile::kDefault);
  if (!store_warning.empty()) std::fprintf(stderr, "vellox: %s\n", store_warning.c_str());
  const vellox::search::SearchEnvironment environment{
      roots, {*cookies, vellox::platform::DefaultRequestEngine()}};
  vellox::app::QtUserInteraction& user = vellox::app::DesktopUserInteraction();
  vellox::app::MainWindow window(vellox::app::MakeTabRoutines(environment));
  user.CentreOver(&window);
  if (!store_warning.empty()) window.ShowNotice(QString::fromStdString(store_warning));
  window.show();
  if (!roots_error.empty()) {
    user.ShowMessage("地址文件有误，已改用内置地址。\n" + roots_error);
  }

  // The window takes input from here on; the notice page is read meanwhile.
  vellox::app::WindowStartupHost host(window, environment.http);
  host.OnHotkey([&window] { window.BringForward(); });
  vellox::app::StartStartup(host, user, roots, window.Poster(), [] {
    // A newer version was announced and its page opened: end here, exit code 0.
    std::fflush(nullptr);
    std::_Exit(0);
  });
  const int exit_code = QApplication::exec();
  // Workers may still be fetching with what main() owns. End here, without
  // waiting for them and without destroying anything under them.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
