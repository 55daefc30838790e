// The F9 grab on a real X server (run under xvfb-run, see CMakeLists.txt).

#include "platform/xcb_hotkey.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

namespace vellox::platform {
namespace {

// Deleter that lets a unique_ptr close an XCB connection, so each test's clients disconnect, and
// drop their grabs, when the test ends or stops early.
struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Connects to the display named by DISPLAY; xcb_connect hands back an object even on failure, so
// an errored one is destroyed here and the caller sees only null.
Connection Connect() {
  Connection connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get())) return nullptr;
  return connection;
}

TEST(GlobalHotkeyTest, NoConnectionNoHotkey) {
  EXPECT_EQ(GlobalHotkey::Register(nullptr, 0), nullptr);
}

// Two connections are two X clients: the first one's grab of the key must turn the second away
// until the first disconnects.
TEST(GlobalHotkeyTest, OneClientHoldsTheKeyUntilItGoes) {
  Connection first = Connect();
  if (!first) GTEST_SKIP() << "no X server";
  Connection second = Connect();
  ASSERT_TRUE(second);

  const auto hotkey = GlobalHotkey::Register(first.get(), 0);
  ASSERT_NE(hotkey, nullptr);
  EXPECT_NE(hotkey->keycode(), 0);
  EXPECT_EQ(GlobalHotkey::Register(second.get(), 0), nullptr) << "F9 is already taken";
  EXPECT_EQ(GlobalHotkey::Register(second.get(), 0, 111), nullptr) << "not a function key";

  first.reset();  // the grab lapses with its client
  EXPECT_NE(GlobalHotkey::Register(second.get(), 0), nullptr);
}

// A response type with the 0x80 bit set marks an event delivered through SendEvent, which must
// still match; a button press carrying the same number in detail must not.
TEST(GlobalHotkeyTest, MatchesPressAndReleaseOfTheKeyOnly) {
  Connection connection = Connect();
  if (!connection) GTEST_SKIP() << "no X server";
  const auto hotkey = GlobalHotkey::Register(connection.get(), 0);
  ASSERT_NE(hotkey, nullptr);
  struct Case {
    uint8_t type;
    int keycode_offset;
    bool matches;
    bool press;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {XCB_KEY_PRESS, 0, true, true, "a press"},
      {XCB_KEY_RELEASE, 0, true, false, "a release"},
      {XCB_KEY_PRESS | 0x80, 0, true, true, "a press sent by another client"},
      {XCB_KEY_PRESS, 1, false, false, "another key"},
      {XCB_BUTTON_PRESS, 0, false, false, "a mouse button with the same number"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    xcb_key_press_event_t event{};
    event.response_type = c.type;
    // The cast to the 8-bit keycode type wraps: a hotkey on keycode 255 with offset 1 would test
    // keycode 0.
    event.detail = static_cast<xcb_keycode_t>(hotkey->keycode() + c.keycode_offset);
    EXPECT_EQ(hotkey->Matches(&event), c.matches);
    EXPECT_EQ(hotkey->IsPress(&event), c.press);
  }
  // A null event counts as neither a match nor a press.
  EXPECT_FALSE(hotkey->Matches(nullptr));
  EXPECT_FALSE(hotkey->IsPress(nullptr));
}

}  // namespace
}  // namespace vellox::platform
