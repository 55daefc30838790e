#pragma once
// UserInteraction on Qt: application-modal message boxes without an owner,
// centred over the main window and wide enough for their caption, the system
// clipboard as plain text, and the default browser through the desktop
// services (never a shell command line). GUI thread only.

#include <QPointer>
#include <QWidget>

#include "search/user_interaction.h"

namespace vellox::app {

class QtUserInteraction : public search::UserInteraction {
 public:
  // Message boxes open centred over `window` while it is shown; none, or a
  // window that is gone or hidden: where the toolkit puts them.
  void CentreOver(QWidget* window) { window_ = window; }

  void ShowMessage(const text::LocalText& message,
                   const text::LocalText& caption = text::LocalText()) override;
  void SetClipboardText(const text::LocalText& content) override;
  void OpenInBrowser(const text::LocalText& address) override;

 private:
  QPointer<QWidget> window_;
};

// The program's one desktop interaction.
QtUserInteraction& DesktopUserInteraction();

}  // namespace vellox::app
