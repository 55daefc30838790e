// What pops up over the skinned window (offscreen platform): a message box as
// the program shows it, the menu of the film tab's menu button and the row
// menu come up after start-up has attached the skin, and are drawn in the
// skin's colours: their own outline, the skin's background and text, the item
// under the pointer in the accent; the menu button is drawn by the skin, and
// marked while its menu is open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/main_window.h"
#include "app/qt_user_interaction.h"
#include "app/startup.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "platform/skin_engine.h"
#include "tests/app/window_test_util.h"
#include "tests/support/recording_user.h"

namespace vellox::testing {
namespace {

// Colours print as "#rrggbb" in failures.
std::string Name(const QColor& colour) { return colour.name().toStdString(); }

// The colours of a skin by their palette names; a name the skin lacks is a
// failure, and reads as black.
class Skin {
 public:
  explicit Skin(std::map<std::string, QColor> colours) : colours_(std::move(colours)) {}
  QColor at(const std::string& name) const {
    const auto colour = colours_.find(name);
    if (colour != colours_.end()) return colour->second;
    ADD_FAILURE() << "the skin has no colour " << name;
    return QColor(Qt::black);
  }

 private:
  std::map<std::string, QColor> colours_;
};

// The colours of skin `number`, from its block.
Skin SkinColours(int number) {
  std::map<std::string, QColor> colours;
  std::string_view block = platform::EmbeddedSkin(number);
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? "" : block.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(eq + 1, 1) != "#") continue;
    colours[std::string(line.substr(0, eq))] =
        QColor(QString::fromUtf8(line.substr(eq + 1).data(), line.size() - eq - 1));
  }
  return Skin(std::move(colours));
}

// How many pixels of `rect` in `image` have exactly `colour`: text drawn in a
// colour leaves some, where its strokes cover whole pixels.
int PixelsOf(const QImage& image, const QRect& rect, const QColor& colour) {
  int count = 0;
  const QRect inside = rect.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
    }
  }
  return count;
}

// A pop-up's outline is its outermost ring of pixels; inside it lies its
// background. Checked at the middle of each side, away from the items.
void ExpectOutlineAndBackground(const QImage& image, const QColor& outline,
                                const QColor& background) {
  const int w = image.width();
  const int h = image.height();
  for (const QPoint& at :
       {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)}) {
    EXPECT_EQ(Name(image.pixelColor(at)), Name(outline))
        << "outline at " << at.x() << "," << at.y();
  }
  EXPECT_EQ(Name(image.pixelColor(1, 1)), Name(background)) << "background";
}

class SkinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellox-skin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    skins_ = std::make_unique<platform::SkinEngine>(directory_);
    host_ = std::make_unique<app::WindowStartupHost>(window_, http_, *skins_, directory_);
    app::TabRoutines routines;
    routines.film_search = [](const search::SearchRequest& request) {
      search::SearchOutcome outcome;
      outcome.source = request.source;
      outcome.request.status = http::RequestOutcome::Status::kOk;
      outcome.request.http_status = 200;
      outcome.rows.push_back({L("1"), L("标题 1"), L("1 MB"), L("magnet:?xt=urn:btih:1")});
      outcome.rows.push_back({L("2"), L("标题 2"), L("2 MB"), L("magnet:?xt=urn:btih:2")});
      return outcome;
    };
    routines.user = &user_;
    window_.SetTabRoutines(std::move(routines));
    window_.show();
  }
  void TearDown() override {
    qApp->setStyleSheet(QString());
    std::filesystem::remove_all(directory_);
  }

  // Attaches skin `number` as start-up does, through the window's own applier.
  void AttachSkin(int number) { host_->ApplySkin(number); }

  std::filesystem::path directory_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
  http::HttpContext http_{*cookies_, engine_};
  RecordingUser user_;
  app::MainWindow window_;
  // Both look in the test's own program directory, made in SetUp.
  std::unique_ptr<platform::SkinEngine> skins_;
  std::unique_ptr<app::WindowStartupHost> host_;
};

// The box as it shows: the skin's window and text colours, its own outline.
void ExpectSkinnedBox(QMessageBox* box, const Skin& skin) {
  EXPECT_EQ(Name(box->palette().color(QPalette::Window)), Name(skin.at("window")));
  EXPECT_EQ(Name(box->palette().color(QPalette::WindowText)), Name(skin.at("text")));
  const QImage image = box->grab().toImage();
  ExpectOutlineAndBackground(image, skin.at("frame"), skin.at("window"));
  const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  const QRect text_area(label->mapTo(box, QPoint(0, 0)), label->size());
  EXPECT_GT(PixelsOf(image, text_area, skin.at("text")), 0) << "the text's colour";
}

TEST_F(SkinWindowTest, MessageBoxHasTheSkinsColoursAndOutline) {
  app::QtUserInteraction user;
  user.CentreOver(&window_);
  for (int number = 1; number <= platform::kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    AttachSkin(number);
    const Skin skin = SkinColours(number);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        seen = true;
        ExpectSkinnedBox(box, skin);
        box->button(QMessageBox::Ok)->click();
      }
    });
    user.ShowMessage(L("Vellox 没有找到下载链接"));
    EXPECT_TRUE(seen);
  }
}

// The menu as it shows (outline, background, text) with its first enabled item
// under the pointer (accent, selected text).
void ExpectSkinnedMenu(QMenu* menu, const Skin& skin) {
  ASSERT_NE(menu, nullptr);
  QAction* marked = menu->actions().value(0);
  QAction* other = menu->actions().value(1);
  ASSERT_TRUE(marked != nullptr && other != nullptr);
  menu->setActiveAction(marked);
  const QImage image = menu->grab().toImage();
  ExpectOutlineAndBackground(image, skin.at("frame"), skin.at("base"));
  const QRect marked_rect = menu->actionGeometry(marked);
  EXPECT_EQ(Name(image.pixelColor(marked_rect.left() + 2, marked_rect.center().y())),
            Name(skin.at("accent")))
      << "the item under the pointer";
  EXPECT_GT(PixelsOf(image, marked_rect, skin.at("accent_text")), 0) << "its text's colour";
  const QRect other_rect = menu->actionGeometry(other);
  EXPECT_EQ(Name(image.pixelColor(other_rect.left() + 2, other_rect.center().y())),
            Name(skin.at("base")))
      << "another item";
  EXPECT_GT(PixelsOf(image, other_rect, skin.at("text")), 0) << "its text's colour";
}

TEST_F(SkinWindowTest, MenusAndTheMenuButtonHaveTheSkinsColours) {
  Find<QTabWidget>(window_, "高级选择夹1")->setCurrentIndex(app::MainWindow::kFilmTab);
  Find<QRadioButton>(window_, "单选框_资源站1")->setChecked(true);
  Find<QPushButton>(window_, "按钮_影视搜一搜")->click();
  ASSERT_TRUE(WaitForSearch(window_, app::MainWindow::kFilmTab));
  auto* list = Find<QTreeWidget>(window_, "超级列表框2");
  auto* button = Find<QToolButton>(window_, "按钮_影视全部站点");
  ASSERT_TRUE(list != nullptr && button != nullptr && button->menu() != nullptr);

  for (int number = 1; number <= platform::kEmbeddedSkinCount; ++number) {
    SCOPED_TRACE(number);
    AttachSkin(number);
    const Skin skin = SkinColours(number);

    // The button: the skin's border, and the accent while its menu is open.
    const QImage idle = button->grab().toImage();
    EXPECT_EQ(Name(idle.pixelColor(0, idle.height() / 2)), Name(skin.at("border")));
    bool menu_seen = false;
    QTimer::singleShot(0, [&] {
      QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      menu_seen = menu == button->menu();
      const QImage open = button->grab().toImage();
      EXPECT_EQ(Name(open.pixelColor(open.width() / 2, 2)), Name(skin.at("accent")))
          << "the button while its menu is open";
      {
        SCOPED_TRACE("the menu button's menu");
        ExpectSkinnedMenu(menu, skin);
      }
      if (menu != nullptr) menu->close();
    });
    button->showMenu();
    EXPECT_TRUE(menu_seen);

    SCOPED_TRACE("the row menu");
    QMenu* row_menu = RowMenuByMouse(list, 1);
    ExpectSkinnedMenu(row_menu, skin);
    if (row_menu != nullptr) row_menu->close();
  }
}

}  // namespace
}  // namespace vellox::testing
