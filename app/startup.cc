/*
 * Runs the program's startup. It reads a notice page, compares the version the page names with the
 * last three characters of the window caption, and then either sends the user to the update page
 * or shows the page's notice. After that it applies the default skin, focuses the cloud keyword
 * box and registers a global hotkey. StartupSequence does the same without blocking: it focuses
 * and registers at once, reads the page on its own thread, and posts the check back through the
 * given post function, calling end_program when an update is needed. WindowStartupHost performs
 * these steps on a Qt window, and HotkeyFilter turns presses of the grabbed X11 key into a queued
 * action.
 */
#include "app/startup.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QWidget>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/tab_view.h"
#include "http/http_file_read.h"
#include "platform/cancel_signal.h"
#include "platform/file_attributes.h"
#include "platform/skin_engine.h"
#include "platform/xcb_hotkey.h"
#include "text/encoding.h"

namespace vellox::app {
namespace {

// Characters taken as a version, both after the page's marker and from the end of the window
// caption; the tolerance keeps equal versions from comparing as older through floating-point
// error.
constexpr int kVersionWidth = 3;
constexpr double kVersionTolerance = 1e-7;

// The version text as ASCII: full-width forms (U+FF01..U+FF5E) become their
// ASCII forms, the full-width space (U+3000) a space, and any other character
// outside ASCII a byte that ends any number.
std::string ToAsciiForms(std::string_view utf8) {
  std::string ascii;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      ascii += utf8[i++];
      continue;
    }
    size_t length = 1;
    while (i + length < utf8.size() &&
           (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    const std::string_view character = utf8.substr(i, length);
    i += length;
    if (character == "\u3000") {
      ascii += ' ';
    } else if (character >= "\uFF01" && character <= "\uFF5E" && length == 3) {
      // EF BC A1..BF and EF BD 80..9E: the code point less 0xFEE0.
      const unsigned code = ((static_cast<unsigned char>(character[1]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(character[2]) & 0x3F);
      // code holds only the low 12 bits; the lead byte EF stands for 0xF000, so adding it back
      // rebuilds the code point, e.g. EF BC 91 gives 0xF11, 0xFF11 - 0xFEE0 = 0x31, '1'.
      ascii += static_cast<char>(0xF000 + code - 0xFEE0);
    } else {
      // 0x7f is neither a digit, a sign nor a dot, so VersionNumber stops there.
      ascii += '\x7f';
    }
  }
  return ascii;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class HotkeyFilter : public QAbstractNativeEventFilter {
 public:
  explicit HotkeyFilter(std::unique_ptr<platform::GlobalHotkey> hotkey)
      : hotkey_(std::move(hotkey)) {}

  void SetAction(std::function<void()> action) { action_ = std::move(action); }

  // The key is taken from every other program; a press runs the action. The
  // press itself goes on to the toolkit, which takes its time as the user's
  // latest, the time a window manager weighs before it lets a window take the
  // focus; so the action runs after it, from the event queue.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !hotkey_->Matches(message)) return false;
    // A release of the grabbed key is swallowed, so no widget sees it; only the press reaches the
    // toolkit.
    if (!hotkey_->IsPress(message)) return true;
    if (action_) QMetaObject::invokeMethod(qApp, action_, Qt::QueuedConnection);
    return false;
  }

 private:
  std::unique_ptr<platform::GlobalHotkey> hotkey_;
  std::function<void()> action_;
};

}  // namespace

double VersionNumber(const std::string& version) {
  const std::string ascii = ToAsciiForms(version);
  // Leading whitespace is skipped; an empty or all-blank version is 0.
  size_t begin = ascii.find_first_not_of(" \t\r\n\v\f");
  if (begin == std::string::npos) return 0;
  size_t end = begin;
  if (ascii[end] == '+' || ascii[end] == '-') ++end;
  const size_t digits_from = end;
  while (end < ascii.size() && IsDigit(ascii[end])) ++end;
  // Only digits around one optional dot are counted, so "1e5" ends at "1" and from_chars, bounded
  // by end, never reads an exponent.
  size_t digit_count = end - digits_from;
  if (end < ascii.size() && ascii[end] == '.') {
    const size_t fraction_from = ++end;
    while (end < ascii.size() && IsDigit(ascii[end])) ++end;
    digit_count += end - fraction_from;
  }
  // Text with no digits, such as "V1" or "+.", is 0 rather than whatever from_chars would leave.
  if (digit_count == 0) return 0;
  if (ascii[begin] == '+') ++begin;  // from_chars takes a minus sign only
  double value = 0;
  // A failed parse leaves value at 0. Example: "１.２" becomes "1.2" and gives 1.2.
  std::from_chars(ascii.data() + begin, ascii.data() + end, value);
  return value;
}

std::string ReadNotice(StartupHost& host, const search::SiteRoots& roots) {
  return text::PageText(host.ReadNoticePage(roots.NoticePageUrl));
}

bool UpdateNotice(const std::string& page, StartupHost& host, search::UserInteraction& user,
                  const search::SiteRoots& roots) {
  static constexpr std::string_view kMarker = "VelloxV";
  static constexpr std::string_view kHead = "（信息头）";
  static constexpr std::string_view kTail = "（信息尾）";
  static constexpr char kNoticeCaption[] = "友情提示";
  static constexpr std::string_view kUpdateMessage = "     请更新版本 V";

  const int marker = text::Find(page, kMarker);
  if (marker != -1) {
    const std::string newest =
        text::Mid(page, marker + static_cast<int>(kMarker.size()), kVersionWidth);
    const std::string current = text::Right(host.WindowCaption(), kVersionWidth);
    // Example: caption ending "1.5" against page text "VelloxV1.6" gives -0.1, below -1e-7, so the
    // user is told to update.
    const double difference = VersionNumber(current) - VersionNumber(newest);
    if (difference < -kVersionTolerance) {
      user.ShowMessage(std::string(kUpdateMessage) + newest);
      user.OpenInBrowser(roots.UpdatePageUrl);
      // false makes FinishStartup skip the skin and hotkey, and makes StartupSequence end the
      // program.
      return false;
    }
  }
  host.FocusCloudKeyword();

  const int head = text::Find(page, kHead);
  if (head != -1) {
    const int tail = text::Find(page, kTail);
    const int head_size = static_cast<int>(kHead.size());
    // The notice runs from the end of the head marker up to the start of the tail marker.
    const int length = tail - head - head_size;
    user.ShowMessage(text::Mid(page, head + head_size, length), kNoticeCaption);
  }
  return true;
}

bool FinishStartup(const std::string& page, StartupHost& host, search::UserInteraction& user,
                   const search::SiteRoots& roots) {
  if (!UpdateNotice(page, host, user, roots)) return false;
  // The skin is applied only after the notice check has passed, and focus is set again afterwards.
  host.ApplySkin(platform::kDefaultSkinNumber);
  host.FocusCloudKeyword();
  host.RegisterHotkey();
  return true;
}

bool RunStartup(StartupHost& host, search::UserInteraction& user, const search::SiteRoots& roots) {
  // Blocks the calling thread for the whole notice read.
  return FinishStartup(ReadNotice(host, roots), host, user, roots);
}

StartupSequence::StartupSequence(StartupHost& host, search::UserInteraction& user,
                                 const search::SiteRoots& roots, PostToWindow post,
                                 std::function<void()> end_program)
    : host_(host),
      user_(user),
      roots_(roots),
      post_(std::move(post)),
      end_program_(std::move(end_program)) {}

StartupSequence::~StartupSequence() { Stop(); }

void StartupSequence::AttachSkin() { host_.ApplySkin(platform::kDefaultSkinNumber); }

void StartupSequence::Start() {
  // Focus and the hotkey come first, without waiting for the notice; the skin is left to
  // AttachSkin.
  host_.FocusCloudKeyword();
  host_.RegisterHotkey();
  // finish holds references to the host, user and roots, so this sequence must outlive the posted
  // call.
  auto finish = [&host = host_, &user = user_, &roots = roots_,
                 end_program = end_program_](const std::string& page) {
    if (!UpdateNotice(page, host, user, roots) && end_program) end_program();
  };
  try {
    // The page is read off this thread; post carries the version check back to wherever it
    // delivers it.
    reader_ = std::jthread([&host = host_, &roots = roots_, post = post_, finish]() mutable {
      std::string page = ReadNotice(host, roots);
      post([finish = std::move(finish), page = std::move(page)] { finish(page); });
    });
  } catch (const std::system_error&) {
    // No thread: no notice, as with an unreachable notice host.
  }
}

void StartupSequence::Stop() {
  // Nothing to stop when Start never ran or the thread could not be made.
  if (!reader_.joinable()) return;
  // Cancelling first makes the blocked read return, so join does not wait out the timeout.
  host_.CancelNoticeRead();
  reader_.join();
}

WindowStartupHost::WindowStartupHost(QWidget& window, const http::HttpContext& http)
    : WindowStartupHost(window, http, platform::ProcessSkinEngine(), platform::ProgramDirectory()) {
}

// start_focus_ records the focus at construction, letting FocusCloudKeyword tell whether the user
// has moved it since.
WindowStartupHost::WindowStartupHost(QWidget& window, const http::HttpContext& http,
                                     platform::SkinEngine& skins, std::filesystem::path directory,
                                     int notice_timeout_ms)
    : window_(window),
      http_(http),
      skins_(skins),
      directory_(std::move(directory)),
      notice_timeout_ms_(notice_timeout_ms),
      cancel_(std::make_shared<platform::CancelSignal>()),
      start_focus_(window.focusWidget()) {}

WindowStartupHost::~WindowStartupHost() = default;

// The notice read with the window's own cancel signal: the program's exit
// ends it at once.
text::Bytes WindowStartupHost::ReadNoticePage(const std::string& url) {
  // A copy, so the caller's context keeps its own cancel signal.
  http::HttpContext context = http_;
  context.cancel = cancel_;
  return http::ReadHttpFile(context, url, notice_timeout_ms_);
}

void WindowStartupHost::CancelNoticeRead() { cancel_->Cancel(); }

std::string WindowStartupHost::WindowCaption() { return FromQString(window_.windowTitle()); }

void WindowStartupHost::FocusCloudKeyword() {
  auto* keyword = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_网盘关键字"));
  if (keyword == nullptr) return;
  // The user may have clicked or tabbed elsewhere while the notice was read.
  const QWidget* now = window_.focusWidget();
  // Focus is taken only when it is unset, still where it started, or already on the keyword box.
  if (now != nullptr && now != start_focus_ && now != keyword) return;
  keyword->setFocus(Qt::OtherFocusReason);
}

void WindowStartupHost::ApplySkin(int number) {
  skins_.SetApplier([](const std::string& sheet) {
    // Outside a QApplication no style sheet is set.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      application->setStyleSheet(QString::fromStdString(sheet));
    }
  });
  platform::ApplySkin(number, skins_, directory_);
}

void WindowStartupHost::RegisterHotkey() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;  // offscreen or Wayland: no global hotkey
  auto hotkey =
      platform::GlobalHotkey::Register(x11->connection(), static_cast<uint32_t>(window_.winId()));
  // Nothing is grabbed, and hotkey_registered_ stays false.
  if (!hotkey) return;  // F9 is taken by another program: ignored
  // Lives as long as the application, as the grab does.
  static HotkeyFilter* filter = nullptr;
  // The filter is installed once per process; on later calls only its action is replaced with this
  // host's on_hotkey_.
  if (filter == nullptr) {
    filter = new HotkeyFilter(std::move(hotkey));
    qApp->installNativeEventFilter(filter);
  }
  filter->SetAction(on_hotkey_);
  hotkey_registered_ = true;
}

}  // namespace vellox::app
