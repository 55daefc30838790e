// vellox: the window. Loads the sites and the roots, makes the one search
// service, shows the main window, starts the start-up sequence and runs the
// event loop; closing the window ends the program, and the service then
// cancels what still runs and joins its threads.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/link_handlers.h"
#include "app/main_window.h"
#include "app/qt_user_interaction.h"
#include "app/site_manager.h"
#include "app/startup.h"
#include "app/window_settings.h"
#include "app/workers.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "platform/xdg_base_dirs.h"
#include "search/search_environment.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/site_definition.h"
#include "search/site_roots.h"
#include "search/site_switches.h"

int main(int argc, char** argv) {
  namespace search = vellox::search;
  QApplication application(argc, argv);
  // The taskbar and the window manager match the window to data/vellox.desktop.
  QGuiApplication::setDesktopFileName("vellox");
  QApplication::setWindowIcon(QIcon(":/vellox/vellox.svg"));
  // The built-in sites with the user's definitions over them; a file that
  // cannot be used is skipped and reported once the window shows.
  std::vector<std::string> site_errors;
  const std::shared_ptr<const search::SiteCatalog> sites =
      search::SiteCatalog::Load(search::UserDefinitionsFolder(), &site_errors);
  // The user's roots file over the built-in roots; a bad one is reported once
  // the window shows, and the built-in roots serve.
  search::SiteRoots roots = search::BuiltInSiteRoots();
  std::string roots_error;
  if (!search::LoadUserRoots(roots, roots_error, sites->ExtraAddressNames())) {
    roots = search::BuiltInSiteRoots();
  }
  const auto [cookies, store_warning] = vellox::http::OpenCookieStore(
      vellox::http::DefaultCookieStorePath(), vellox::http::StoreFile::kDefault);
  if (!store_warning.empty()) std::fprintf(stderr, "vellox: %s\n", store_warning.c_str());
  const search::SearchEnvironment environment{roots,
                                              {*cookies, vellox::platform::DefaultRequestEngine()}};
  // What is remembered of each site lives in the user's state folder; with
  // none, in memory for this run.
  search::SearchService::Options options;
  if (const auto state = vellox::platform::XdgStateHome()) {
    options.health_path = *state + "/vellox/sites.json";
  }
  // Every search and double-click of the window runs here; it outlives the window.
  search::SearchService service(sites, roots, environment.http, options);
  // The sites the user switched off in the site manager stay off.
  search::SiteSwitches switches(search::SiteSwitches::DefaultPath());
  switches.Load();
  search::ApplySiteSwitches(service, switches);

  vellox::app::QtUserInteraction& user = vellox::app::DesktopUserInteraction();
  vellox::app::MainWindow window(vellox::app::MakeTabRoutines(service));
  window.SetLinkHandlers(&vellox::app::DesktopHandlers());
  // Size, columns, tab, radio buttons, histories and filters as last left.
  window.RememberIn(vellox::app::WindowSettingsFile());
  user.CentreOver(&window);
  window.SetSiteManagerOpener([&service, &switches, &window] {
    vellox::app::SiteManager::Open(service, switches, &window);
  });
  if (!store_warning.empty()) window.ShowNotice(QString::fromStdString(store_warning));

  vellox::app::WindowStartupHost host(window, environment.http);
  host.OnHotkey([&window] { window.BringForward(); });
  vellox::app::StartupSequence startup(host, user, roots, window.Poster(), [] {
    // A newer version was announced and its page opened: end here, exit code 0.
    QApplication::exit(0);
  });
  // The first paint has the skin already.
  startup.AttachSkin();
  window.show();
  if (!roots_error.empty()) {
    user.ShowMessage("地址文件有误，已改用内置地址。\n" + roots_error);
  }
  if (!site_errors.empty()) {
    std::string message = "站点定义有误，已跳过：";
    for (const std::string& error : site_errors) message += "\n" + error;
    user.ShowMessage(message);
  }
  // The window takes input from here on; the notice page is read meanwhile.
  startup.Start();
  const int exit_code = QApplication::exec();
  // A notice read still running is cancelled and its thread joined.
  startup.Stop();
  return exit_code;
}
