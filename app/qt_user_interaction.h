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

  void ShowMessage(const std::string& message, const std::string& caption = std::string()) override;
  void SetClipboardText(const std::string& content) override;
  void OpenInBrowser(const std::string& address) override;

 private:
  QPointer<QWidget> window_;
};

// The program's one desktop interaction.
QtUserInteraction& DesktopUserInteraction();

}  // namespace vellox::app
