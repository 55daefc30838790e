#pragma once
// A UserInteraction that records what the user would see, as UTF-8 lines:
// "message CAPTION: TEXT", "clipboard TEXT", "open ADDRESS". Single thread.

#include <string>
#include <vector>

#include "search/user_interaction.h"

namespace vellox::testing {

class RecordingUser : public search::UserInteraction {
 public:
  void ShowMessage(const std::string& message, const std::string& caption) override {
    events.push_back("message " + (caption.empty() ? std::string("信息：") : caption) + ": " +
                     message);
  }
  void SetClipboardText(const std::string& content) override {
    events.push_back("clipboard " + content);
  }
  void OpenInBrowser(const std::string& address) override { events.push_back("open " + address); }

  std::vector<std::string> events;
};

}  // namespace vellox::testing
