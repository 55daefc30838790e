#include "app/qt_user_interaction.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QSpacerItem>
#include <QUrl>
#include <algorithm>

#include "app/tab_view.h"

namespace vellox::app {
namespace {

// What a title bar takes besides the caption: the window manager's icon and
// buttons and its margins.
constexpr int kTitleBarControlsWidth = 160;
constexpr int kMinimumBoxWidth = 260;

// A message box that places itself over `anchor` once it has its final size.
class CentredMessageBox : public QMessageBox {
 public:
  CentredMessageBox(const QString& title, const QString& text, QWidget* anchor)
      : QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, nullptr), anchor_(anchor) {
    // A short text makes a narrow box whose title bar cuts the caption short.
    // The box lays itself out anew when shown; a spacer across its grid keeps
    // it wide enough.
    const int width =
        std::max(kMinimumBoxWidth, fontMetrics().horizontalAdvance(title) + kTitleBarControlsWidth);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (anchor_ == nullptr || !anchor_->isVisible() || event->spontaneous()) return;
    QRect frame = frameGeometry();
    frame.moveCenter(anchor_->frameGeometry().center());
    // Keep the caption on the screen when the window hangs over its edge.
    if (const QScreen* screen = anchor_->screen()) {
      const QRect available = screen->availableGeometry();
      frame.moveLeft(std::clamp(frame.left(), available.left(),
                                std::max(available.left(), available.right() - frame.width())));
      frame.moveTop(std::clamp(frame.top(), available.top(),
                               std::max(available.top(), available.bottom() - frame.height())));
    }
    move(frame.topLeft());
  }

 private:
  QPointer<QWidget> anchor_;
};

}  // namespace

void QtUserInteraction::ShowMessage(const std::string& message, const std::string& caption) {
  const QString title = caption.empty() ? QStringLiteral("信息：") : ToQString(caption);
  CentredMessageBox box(title, ToQString(message), window_);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtUserInteraction::SetClipboardText(const std::string& content) {
  QGuiApplication::clipboard()->setText(ToQString(content), QClipboard::Clipboard);
}

void QtUserInteraction::OpenInBrowser(const std::string& address) {
  // The address came from a web page: taken as it is, never through a shell.
  QDesktopServices::openUrl(QUrl(ToQString(address), QUrl::TolerantMode));
}

QtUserInteraction& DesktopUserInteraction() {
  static QtUserInteraction user;
  return user;
}

}  // namespace vellox::app
