#pragma once
// Helpers of the window tests: finding controls by name, waiting for a tab's
// worker, and workers the test holds back. GUI (test main) thread unless said.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <future>
#include <string_view>

#include "app/main_window.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_service.h"
#include "text/utf8_text.h"

namespace vellox::testing {

inline std::string L(std::string_view utf8) { return std::string(utf8); }
inline std::string Utf8(const std::string& text) { return text; }

template <typename T>
T* Find(QWidget& window, const char* name) {
  T* control = window.findChild<T*>(QString::fromUtf8(name));
  if (control == nullptr) ADD_FAILURE() << "no control " << name;
  return control;
}

// Runs the event loop until `signal` of `window` has fired `count` times for
// `tab`. The guard only keeps a broken build from hanging the suite.
template <typename Signal>
bool WaitFor(app::MainWindow& window, Signal signal, int tab, int count = 1) {
  int seen = 0;
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto connection = QObject::connect(&window, signal, &loop, [&](int which) {
    if (which == tab && ++seen >= count) loop.quit();
  });
  guard.start(30000);
  loop.exec();
  QObject::disconnect(connection);
  return seen >= count;
}

inline bool WaitForSearch(app::MainWindow& window, app::MainWindow::Tab tab, int count = 1) {
  return WaitFor(window, &app::MainWindow::searchFinished, tab, count);
}

// Until `count` resolutions of the tab's rows have ended.
inline bool WaitForActivation(app::MainWindow& window, app::MainWindow::Tab tab, int count = 1) {
  return WaitFor(window, &app::MainWindow::activationEnded, tab, count);
}

// Runs the event loop until `done` holds; the guard only keeps a broken build
// from hanging the suite.
template <typename Done>
bool RunUntil(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// What a mouse sends for a double-click on row `row`: press, release,
// double-click, release. The list must be shown.
inline void DoubleClickRow(QTreeWidget* list, int row) {
  const QPoint centre = list->visualItemRect(list->topLevelItem(row)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
}

// The menu that opens for the mouse on row `row` (null when none opened). The
// list must be shown.
inline QMenu* RowMenuByMouse(QTreeWidget* list, int row) {
  const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(list->viewport(), &event);
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The action of `menu` captioned `text` (UTF-8), or null.
inline QAction* MenuAction(QMenu* menu, const char* text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == QString::fromUtf8(text)) return action;
  }
  ADD_FAILURE() << "no menu action " << text;
  return nullptr;
}

// A search service as main() makes one, over `roots` and a cookie store in
// memory, remembering its sites in memory unless the options say otherwise.
// Declare it after the servers it asks and before the window.
class TestService {
 public:
  explicit TestService(const search::SiteRoots& roots, search::SearchService::Options options = {},
                       std::shared_ptr<const search::SiteCatalog> sites = nullptr)
      : service_(std::move(sites), roots, {*cookies_, engine_}, std::move(options)) {}

  search::SearchService& get() { return service_; }
  search::SearchService* operator->() { return &service_; }

 private:
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
  search::SearchService service_;
};

// A gate a worker waits at until the test opens it. Any thread.
class Gate {
 public:
  void Open() { promise_.set_value(); }
  void Wait() const { future_.wait(); }
  bool IsOpen() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

}  // namespace vellox::testing
