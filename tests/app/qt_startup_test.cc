// The Qt side of start-up and activation on the offscreen platform: message
// boxes, clipboard, browser hand-off, skins on real widgets, the hotkey and the
// start-up sequence over a loopback notice page.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/qt_user_interaction.h"
#include "app/startup.h"
#include "app/tab_view.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "platform/skin_engine.h"
#include "tests/app/window_test_util.h"
#include "tests/support/recording_user.h"
#include "tests/support/test_server.h"

namespace vellox::app {
namespace {

// What a message box looked like when it came up; the box is closed with OK.
struct SeenBox {
  QString title;
  QString text;
  bool has_owner = true;
  Qt::WindowModality modality = Qt::NonModal;
  QList<QAbstractButton*>::size_type buttons = 0;
  bool ok_button = false;
  QRect frame;
  int caption_width = 0;  // of the title in the box's font
};

SeenBox ShowAndClose(QtUserInteraction& user, const std::string& message,
                     const std::string& caption) {
  SeenBox seen;
  QTimer::singleShot(0, [&seen] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      seen = {box->windowTitle(),
              box->text(),
              box->parentWidget() != nullptr,
              box->windowModality(),
              box->buttons().size(),
              box->button(QMessageBox::Ok) != nullptr,
              box->frameGeometry(),
              box->fontMetrics().horizontalAdvance(box->windowTitle())};
      box->button(QMessageBox::Ok)->click();
    }
  });
  user.ShowMessage(message, caption);
  return seen;
}

// The texts and the button as the system has them; the box over the main
// window, wide enough for its caption.
TEST(QtUserInteractionTest, MessageBoxes) {
  // A short text gives a narrow box, whose title bar would cut the caption:
  // room for the caption and a title bar's icon and buttons.
  constexpr int kTitleBarControls = 160;
  struct Case {
    std::string message;
    std::string caption;
    QString title;
    bool over_window;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {std::string("磁力链接已复制"), std::string(), "信息：", true, "the default caption"},
      {std::string("欢迎"), std::string("友情提示"), "友情提示", true,
       "a caption of its own"},
      {std::string("欢迎"), std::string(), "信息：", false, "no window shown: where Qt puts it"},
  };
  // clang-format on
  QWidget window;
  window.setGeometry(150, 140, 600, 400);  // away from the screen's centre
  QtUserInteraction user;
  user.CentreOver(&window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    window.setVisible(c.over_window);
    const SeenBox seen = ShowAndClose(user, c.message, c.caption);
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.text, ToQString(c.message));
    EXPECT_FALSE(seen.has_owner);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.ok_button);
    EXPECT_GE(seen.frame.width(), seen.caption_width + kTitleBarControls);
    if (c.over_window) {
      const QPoint off = seen.frame.center() - window.frameGeometry().center();
      EXPECT_LE(off.manhattanLength(), 2) << "centred over the window";
    }
  }
}

TEST(QtUserInteractionTest, ClipboardHoldsThePlainText) {
  QtUserInteraction user;
  const std::string link = std::string("magnet:?xt=urn:btih:AB&dn=电影");
  user.SetClipboardText(link);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString::fromUtf8("magnet:?xt=urn:btih:AB&dn=电影"));
}

// Stands in for the desktop's browser: records what it was handed.
class BrowserRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

TEST(QtUserInteractionTest, AddressGoesToTheBrowserAsIs) {
  BrowserRecorder browser;
  QDesktopServices::setUrlHandler("http", &browser, "Open");
  QDesktopServices::setUrlHandler("https", &browser, "Open");
  QtUserInteraction user;
  user.OpenInBrowser(std::string("https://pan.test/share/link?shareid=12&uk=34"));
  user.OpenInBrowser(std::string("http://pan.test/s/1%20a"));
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(browser.urls.size(), 2u);
  EXPECT_EQ(browser.urls[0].toString(), "https://pan.test/share/link?shareid=12&uk=34");
  EXPECT_EQ(browser.urls[1].toEncoded(), "http://pan.test/s/1%20a");
}

// A stand-in for the main window: its caption and the cloud-disk keyword box.
class SmallWindow : public QWidget {
 public:
  SmallWindow() {
    setWindowTitle("VelloxV1.1");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    auto* page_layout = new QVBoxLayout(page);
    other_ = new QLineEdit;
    keyword_ = new QLineEdit;
    keyword_->setObjectName(QStringLiteral("编辑框_网盘关键字"));
    page_layout->addWidget(other_);
    page_layout->addWidget(keyword_);
    page_layout->addWidget(new QPushButton("搜一搜"));
    auto* list = new QTreeWidget;
    list->setHeaderLabels({"序号", "名称", "大小", "."});
    page_layout->addWidget(list);
    tabs->addTab(page, "网盘搜索");
    layout->addWidget(tabs);
  }
  QLineEdit* keyword_;
  QLineEdit* other_;
};

std::vector<QString>* g_warnings = nullptr;
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && g_warnings != nullptr) g_warnings->push_back(message);
}

TEST(SkinOnWidgetsTest, EverySkinIsAValidStyleSheet) {
  SmallWindow window;
  window.show();
  std::vector<QString> warnings;
  g_warnings = &warnings;
  const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
  for (int number = 1; number <= platform::kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    qApp->setStyleSheet(QString::fromStdString(platform::StyleSheetForSkin(number)));
    window.grab();  // polishes and paints every widget with the sheet
  }
  qInstallMessageHandler(previous);
  g_warnings = nullptr;
  qApp->setStyleSheet(QString());
  for (const QString& warning : warnings) ADD_FAILURE() << warning.toStdString();
}

// Under every skin an unselected radio button draws its circle: its
// indicator's area holds pixels plainly apart from the background beside it.
TEST(SkinOnWidgetsTest, EveryUnselectedRadioButtonShowsItsCircle) {
  // How far apart (largest channel difference) and how many pixels make a
  // circle one can see: a 14-pixel ring has some forty.
  constexpr int kPlainlyApart = 48;
  constexpr int kRingPixels = 16;
  QWidget page;
  auto* group = new QGroupBox(QString::fromUtf8("搜索方式"), &page);
  group->setGeometry(13, 32, 652, 52);
  auto* selected = new QRadioButton(QString::fromUtf8("资源站1"), group);
  selected->setGeometry(29, 20, 88, 24);
  selected->setChecked(true);
  auto* unselected = new QRadioButton(QString::fromUtf8("资源站2"), group);
  unselected->setGeometry(123, 20, 88, 24);
  page.resize(680, 100);
  page.show();
  const auto apart = [](QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
  };
  for (int number = 1; number <= platform::kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    qApp->setStyleSheet(QString::fromStdString(platform::StyleSheetForSkin(number)));
    const QImage image = page.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(unselected);
    const QPoint origin = unselected->mapTo(&page, QPoint(0, 0));
    const QRect indicator =
        unselected->style()
            ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, unselected)
            .translated(origin);
    ASSERT_FALSE(indicator.isEmpty());
    // Right of the caption, inside the button: the background it stands on.
    const QRgb background = image.pixel(origin + QPoint(unselected->width() - 3, 3));
    int ring = 0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
      for (int x = indicator.left(); x <= indicator.right(); ++x) {
        if (apart(image.pixel(x, y), background) >= kPlainlyApart) ++ring;
      }
    }
    EXPECT_GE(ring, kRingPixels);
  }
  qApp->setStyleSheet(QString());
}

class ProgramDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellox-start-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    qApp->setStyleSheet(QString());
    std::filesystem::remove_all(directory_);
  }
  std::filesystem::path directory_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
  http::HttpContext http_{*cookies_, engine_};
};

TEST_F(ProgramDirectoryTest, SkinRestylesTheApplicationOrIsLeftOut) {
  struct Case {
    bool writable;
    bool skinned;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {true, true, "the library is written beside the program and skin 13 applied"},
      {false, false, "a read-only install starts without a skin"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    qApp->setStyleSheet(QString());
    SmallWindow window;
    platform::SkinEngine skins(c.writable ? directory_ : directory_ / "read-only");
    WindowStartupHost host(window, http_, skins,
                           c.writable ? directory_ : directory_ / "read-only");
    host.ApplySkin(platform::kDefaultSkinNumber);
    const QString expected =
        c.skinned ? QString::fromStdString(platform::StyleSheetForSkin(13)) : QString();
    EXPECT_EQ(qApp->styleSheet(), expected);
  }
}

TEST_F(ProgramDirectoryTest, CaptionFocusAndHotkeyOfTheWindow) {
  SmallWindow window;
  window.show();
  window.other_->setFocus();
  platform::SkinEngine skins(directory_);
  WindowStartupHost host(window, http_, skins, directory_);
  EXPECT_EQ(host.WindowCaption(), std::string("VelloxV1.1"));
  host.FocusCloudKeyword();
  EXPECT_EQ(window.focusWidget(), window.keyword_) << "where start-up found the focus";
  host.RegisterHotkey();
  EXPECT_FALSE(host.hotkey_registered()) << "the offscreen platform has no global hotkeys";

  // Once start-up has begun, the focus is the user's to move.
  WindowStartupHost later(window, http_, skins, directory_);
  window.other_->setFocus();
  later.FocusCloudKeyword();
  EXPECT_EQ(window.focusWidget(), window.other_) << "the user put it elsewhere";
}

// A notice host that answers when the test lets it; records the steps.
class HeldNoticeHost : public StartupHost {
 public:
  explicit HeldNoticeHost(std::string page) : page_(std::move(page)) {}

  text::Bytes ReadNoticePage(const std::string&) override {  // on the reader's thread
    asked.Open();
    answer.Wait();
    text::Bytes page = page_;
    Record("read");  // the test may end once it sees this step
    return page;
  }
  std::string WindowCaption() override { return std::string("VelloxV1.1"); }
  void FocusCloudKeyword() override { Record("focus"); }
  void ApplySkin(int number) override { Record("skin " + std::to_string(number)); }
  void RegisterHotkey() override { Record("hotkey"); }

  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  testing::Gate asked, answer;

 private:
  void Record(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::string page_;
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The skin is on before the window shows; the focus and the hotkey follow at
// once; the notice is read while the window takes input, and its message or
// the update (which ends the program) comes when the page does.
TEST(StartupSequenceTest, TheWindowTakesInputWhileTheNoticeIsRead) {
  struct Case {
    std::string page;
    std::vector<std::string> steps;
    std::vector<std::string> events;
    bool ends;
    const char* why;
  };
  search::SiteRoots roots;
  roots.NoticePageUrl = "http://127.0.0.1:1/notice.html";
  roots.UpdatePageUrl = "http://127.0.0.1:1/update.html";
  // clang-format off
  const Case cases[] = {
      {"VelloxV1.1（信息头）欢迎（信息尾）", {"skin 13", "focus", "hotkey", "read", "focus"},
       {"message 友情提示: 欢迎"}, false, "skin, focus and hotkey; then the notice"},
      {"VelloxV1.2", {"skin 13", "focus", "hotkey", "read"},
       {"message 信息：:      请更新版本 V1.2", "open " + roots.UpdatePageUrl},
       true, "a newer version: the update message, then the program ends"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MainWindow window;
    HeldNoticeHost host(c.page);
    testing::RecordingUser user;
    bool ended = false;
    StartupSequence startup(host, user, roots, window.Poster(), [&ended] { ended = true; });
    startup.AttachSkin();
    window.show();
    startup.Start();
    host.asked.Wait();

    bool fired = false;
    QTimer::singleShot(10, &window, [&fired] { fired = true; });
    ASSERT_TRUE(testing::RunUntil([&] { return fired; })) << "the event loop runs meanwhile";
    auto* keyword = window.findChild<QLineEdit*>(QStringLiteral("编辑框_影视关键字"));
    QTest::keyClicks(keyword, "abc");
    EXPECT_EQ(keyword->text(), "abc");
    EXPECT_EQ(host.steps(), (std::vector<std::string>{"skin 13", "focus", "hotkey"}))
        << "nothing waits for the notice";
    EXPECT_TRUE(user.events.empty());

    host.answer.Open();
    ASSERT_TRUE(testing::RunUntil([&] { return user.events.size() >= c.events.size(); }));
    startup.Stop();
    EXPECT_EQ(host.steps(), c.steps);
    EXPECT_EQ(user.events, c.events);
    EXPECT_EQ(ended, c.ends);
  }
}

// The window closes before the notice comes: nothing more runs.
TEST(StartupSequenceTest, AWindowClosedBeforeTheNoticeComes) {
  search::SiteRoots roots;
  HeldNoticeHost host("（信息头）欢迎（信息尾）");
  testing::RecordingUser user;
  auto window = std::make_unique<MainWindow>();
  StartupSequence startup(host, user, roots, window->Poster(), [] { ADD_FAILURE() << "ended"; });
  startup.Start();
  host.asked.Wait();
  window.reset();
  host.answer.Open();
  startup.Stop();  // the reader has handed its page to the closed window
  QCoreApplication::processEvents();
  EXPECT_EQ(host.steps(), (std::vector<std::string>{"focus", "hotkey", "read"}));
  EXPECT_TRUE(user.events.empty());
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The window's first paint already has the skin: it is attached before the
// window shows, not after the notice, which is still being read.
TEST(StartupSequenceTest, TheSkinIsOnBeforeTheFirstPaint) {
  search::SiteRoots roots;
  MainWindow window;
  PaintCounter counter(&window);
  int paints_before_skin = -1;
  class Host : public HeldNoticeHost {
   public:
    using HeldNoticeHost::HeldNoticeHost;
    std::function<void()> on_skin;
    void ApplySkin(int number) override {
      on_skin();
      HeldNoticeHost::ApplySkin(number);
    }
  } host("");
  host.on_skin = [&] { paints_before_skin = counter.paints; };
  testing::RecordingUser user;
  StartupSequence startup(host, user, roots, window.Poster(), [] {});
  startup.AttachSkin();
  window.show();
  startup.Start();
  host.asked.Wait();
  ASSERT_TRUE(testing::RunUntil([&] { return counter.paints > 0; })) << "the window is painted";
  EXPECT_EQ(paints_before_skin, 0);
  EXPECT_EQ(host.steps(), (std::vector<std::string>{"skin 13", "focus", "hotkey"}))
      << "while the notice is still held";
  host.answer.Open();
  startup.Stop();
}

TEST_F(ProgramDirectoryTest, NoticePageOverLoopback) {
  auto server = std::make_unique<testing::TestServer>();
  std::string body;
  std::mutex body_mutex;
  server->Route("/notice.html", [&](const testing::RecordedRequest&) {
    std::lock_guard lock(body_mutex);
    return testing::Reply{200, {"Content-Type: text/html; charset=utf-8"}, body};
  });

  search::SiteRoots roots;
  roots.NoticePageUrl = server->url("/notice.html");
  roots.UpdatePageUrl = server->url("/update.html");
  struct Case {
    std::string page;
    bool goes_on;
    std::vector<std::string> events;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"<b>VelloxV1.1</b>（信息头）欢迎使用 Vellox（信息尾）", true,
       {"message 友情提示: 欢迎使用 Vellox"}, "the current version and a notice"},
      {"<b>VelloxV1.2</b>", false, {"message 信息：:      请更新版本 V1.2", "open " + roots.UpdatePageUrl},
       "a newer version ends start-up"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    {
      std::lock_guard lock(body_mutex);
      body = c.page;
    }
    SmallWindow window;
    platform::SkinEngine skins(directory_);
    WindowStartupHost host(window, http_, skins, directory_);
    testing::RecordingUser user;
    EXPECT_EQ(RunStartup(host, user, roots), c.goes_on);
    EXPECT_EQ(user.events, c.events);
  }
  server.reset();

  // The server is gone: no notice, no update, start-up goes on.
  SmallWindow window;
  platform::SkinEngine skins(directory_);
  WindowStartupHost host(window, http_, skins, directory_);
  testing::RecordingUser user;
  EXPECT_TRUE(RunStartup(host, user, roots));
  EXPECT_TRUE(user.events.empty());
}

// The notice is read with a request's own time-outs: a host that answers
// after 3 s (past the 2 s the read was once cut at) still has its box shown,
// while the window took input all along.
TEST_F(ProgramDirectoryTest, ANoticeThatComesLateStillShowsItsBox) {
  testing::TestServer server;
  server.Route("/notice.html", [](const testing::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return testing::Reply{
        200, {"Content-Type: text/html; charset=utf-8"}, "VelloxV1.1（信息头）欢迎（信息尾）"};
  });
  search::SiteRoots roots;
  roots.NoticePageUrl = server.url("/notice.html");
  MainWindow window;
  platform::SkinEngine skins(directory_);
  WindowStartupHost host(window, http_, skins, directory_);
  testing::RecordingUser user;
  StartupSequence startup(host, user, roots, window.Poster(), [] { ADD_FAILURE() << "ended"; });
  window.show();
  startup.Start();
  ASSERT_TRUE(testing::RunUntil([&] { return !user.events.empty(); }));
  EXPECT_EQ(user.events, std::vector<std::string>{"message 友情提示: 欢迎"});
}

// Closing the program while the notice host says nothing: the read is
// cancelled at once, not left to its time-out.
TEST_F(ProgramDirectoryTest, StopCancelsANoticeReadStillWaiting) {
  testing::SilentServer silent;
  search::SiteRoots roots;
  roots.NoticePageUrl = silent.url("/notice.html");
  MainWindow window;
  platform::SkinEngine skins(directory_);
  WindowStartupHost host(window, http_, skins, directory_, /*notice_timeout_ms=*/60000);
  testing::RecordingUser user;
  const auto started = std::chrono::steady_clock::now();
  {
    StartupSequence startup(host, user, roots, window.Poster(), [] {});
    startup.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the request is out
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
      << "the read ended long before its time-out";
  QCoreApplication::processEvents();
  EXPECT_TRUE(user.events.empty());
}

}  // namespace
}  // namespace vellox::app

#include "qt_startup_test.moc"
