// F9 on a real X server (run under xvfb-run, see CMakeLists.txt): pressed
// while another program's window has the focus, it brings the main window
// forward with the shown tab's keyword selected. The other program is a
// second X client; the key press comes through the XTEST extension, as from a
// keyboard.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "tests/app/window_test_util.h"

namespace vellox::app {
namespace {

constexpr xcb_keysym_t kKeysymF9 = 0xffc6;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Fetches the whole keyboard map. It holds keysyms_per_keycode keysyms per keycode, so entry i
// belongs to keycode min_keycode + i / keysyms_per_keycode; with 4 per keycode, i = 30 gives
// min_keycode + 7.
xcb_keycode_t KeycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
  // 0 means "not found", both here and when no keycode carries the keysym.
  if (mapping == nullptr) return 0;
  xcb_keycode_t keycode = 0;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  const int total = xcb_get_keyboard_mapping_keysyms_length(mapping);
  for (int i = 0; i < total && keycode == 0; ++i) {
    if (keysyms[i] == keysym) {
      keycode = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
  }
  // The reply is allocated by xcb and released with free.
  std::free(mapping);
  return keycode;
}

// Another program: a client of its own with a window that takes the focus.
class OtherProgram {
 public:
  // Connects to the display named by DISPLAY. On a connection error window_ stays 0, so ok()
  // reports false.
  OtherProgram() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_.get())) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
    window_ = xcb_generate_id(connection_.get());
    // A 300×200 top-level window with no border on the first screen's root, with the root's
    // visual.
    xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 300,
                      200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // The window is mapped because only a viewable window can take the input focus.
    xcb_map_window(connection_.get(), window_);
    xcb_flush(connection_.get());
  }
  bool ok() const { return window_ != 0; }

  void TakeFocus() {
    // The flush sends the request now, before the test starts waiting for the main window to lose
    // activation.
    xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_flush(connection_.get());
  }

  // A press and release of `keysym` on the keyboard.
  void PressKey(xcb_keysym_t keysym) {
    const xcb_keycode_t keycode = KeycodeOf(connection_.get(), keysym);
    // An ASSERT inside a void helper only returns from PressKey; the failure is still recorded for
    // the test.
    ASSERT_NE(keycode, 0);
    // A press followed by a release, as a keyboard would send, both injected through XTEST.
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
      xcb_test_fake_input(connection_.get(), type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_flush(connection_.get());
  }

 private:
  Connection connection_;
  xcb_window_t window_ = 0;
};

TEST(HotkeyWindowTest, F9BringsTheWindowForwardWithTheKeywordSelected) {
  // Skips under Wayland or any other non-X platform, where the hotkey cannot be tested this way.
  if (qApp->nativeInterface<QNativeInterface::QX11Application>() == nullptr) {
    GTEST_SKIP() << "not on an X server";
  }
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto cookies = http::NewMemoryCookieStore();
  platform::RequestEngine engine;
  const http::HttpContext http{*cookies, engine};
  WindowStartupHost host(window, http);
  // The handler is installed before registration so that the first F9 already reaches
  // BringForward.
  host.OnHotkey([&window] { window.BringForward(); });
  host.RegisterHotkey();
  ASSERT_TRUE(host.hotkey_registered());
  OtherProgram other;
  ASSERT_TRUE(other.ok());

  struct Case {
    int page;
    const char* keyword_box;
  };
  // Each case is a tab page and the keyword box shown on that page; F9 must select the box of
  // whichever tab is current.
  const Case cases[] = {
      {1, "编辑框_影视关键字"}, {0, "编辑框_网盘关键字"}, {2, "编辑框_影视关键字1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword_box);
    window.findChild<QTabWidget*>(QStringLiteral("高级选择夹1"))->setCurrentIndex(c.page);
    auto* keyword = window.findChild<QLineEdit*>(QString::fromUtf8(c.keyword_box));
    ASSERT_NE(keyword, nullptr);
    keyword->setText(QString::fromUtf8("星际"));
    // Starting with no selection means a selected text after F9 can only come from the hotkey
    // handler.
    keyword->deselect();
    other.TakeFocus();
    // The test waits until the window has lost activation, so the later check shows that F9
    // brought it back rather than that it never left.
    ASSERT_TRUE(testing::RunUntil([&] { return QApplication::activeWindow() == nullptr; }));

    other.PressKey(kKeysymF9);
    ASSERT_TRUE(testing::RunUntil(
        [&] { return QApplication::activeWindow() == &window && keyword->hasFocus(); }));
    EXPECT_EQ(keyword->selectedText(), QString::fromUtf8("星际"));
    // The F9 press reaches the global hotkey, not the line edit, so the box text stays unchanged.
    EXPECT_EQ(keyword->text(), QString::fromUtf8("星际")) << "the key types nothing";
  }
}

}  // namespace
}  // namespace vellox::app
