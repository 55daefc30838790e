#pragma once
// The start-up sequence: the notice check (which may announce a newer version
// and end the program), the skin, the focus on the cloud-disk keyword box and
// the F9 hotkey. As the program runs it (StartupSequence), the skin is
// attached before the window's first paint, the focus and the hotkey follow
// once it shows, and the notice page is read on a thread the sequence owns
// while the window takes input; its message shows whenever the page comes.
// The logic sees the window only through StartupHost.

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/window_link.h"
#include "search/search_environment.h"
#include "search/user_interaction.h"
#include "text/utf8_text.h"

class QWidget;

namespace vellox::platform {
class CancelSignal;
class SkinEngine;
}  // namespace vellox::platform

namespace vellox::app {

// The notice is read as any page is: a request's own time-out (15 s for the
// connect and each wait), since it no longer holds anything up.
inline constexpr int kNoticeTimeoutMilliseconds = 15000;

// What start-up needs from the window and the process. ReadNoticePage is
// called on a thread of its own; CancelNoticeRead on any thread; everything
// else on the window's thread.
class StartupHost {
 public:
  virtual ~StartupHost() = default;
  // The notice page's body bytes; empty on failure. Touches no widget.
  virtual text::Bytes ReadNoticePage(const std::string& url) = 0;
  // Ends a ReadNoticePage still running, at once, with no page.
  virtual void CancelNoticeRead() {}
  // The main window's caption as it is now.
  virtual std::string WindowCaption() = 0;
  // Gives the keyboard focus to the cloud-disk keyword box, unless the user
  // has put it elsewhere since start-up began.
  virtual void FocusCloudKeyword() = 0;
  virtual void ApplySkin(int number) = 0;
  virtual void RegisterHotkey() = 0;
};

// A version text read as a decimal number: full-width digits, signs, point and
// space count as their ASCII forms, leading blanks are skipped, the longest
// prefix of the form [sign] digits [. digits] counts, anything else reads as 0.
double VersionNumber(const std::string& version);

// The notice check's read: the notice page as UTF-8 text, empty when it could
// not be read. Any thread.
std::string ReadNotice(StartupHost& host, const search::SiteRoots& roots);

// The rest of the notice check, over the page read. Returns false when the
// page announced a newer version: the update message has been shown and the
// update page opened, and the program must now end with exit code 0.
bool UpdateNotice(const std::string& page, StartupHost& host, search::UserInteraction& user,
                  const search::SiteRoots& roots);

// Every step after the read; false as UpdateNotice, and then nothing after it
// has run.
bool FinishStartup(const std::string& page, StartupHost& host, search::UserInteraction& user,
                   const search::SiteRoots& roots);

// The whole sequence on the calling thread.
bool RunStartup(StartupHost& host, search::UserInteraction& user, const search::SiteRoots& roots);

// The sequence as the program runs it. AttachSkin before the window is first
// shown; Start once it shows: the focus and the hotkey at once, and the notice
// page read on the sequence's own thread, its answer handed to the window's
// thread through `post`, where the update message or the notice shows and
// `end_program` runs when a newer version was announced. Nothing runs there
// once the window is gone. Stop (or the destructor) cancels a read still
// running and joins the thread. `host`, `user` and `roots` must outlive it.
class StartupSequence {
 public:
  StartupSequence(StartupHost& host, search::UserInteraction& user, const search::SiteRoots& roots,
                  PostToWindow post, std::function<void()> end_program);
  ~StartupSequence();
  StartupSequence(const StartupSequence&) = delete;
  StartupSequence& operator=(const StartupSequence&) = delete;

  void AttachSkin();
  void Start();
  void Stop();

 private:
  StartupHost& host_;
  search::UserInteraction& user_;
  const search::SiteRoots& roots_;
  PostToWindow post_;
  std::function<void()> end_program_;
  std::jthread reader_;
};

// StartupHost over the real window: the notice read over HTTP, the caption and
// focus of `window`, the skin engine with its library file in `directory`, and
// the hotkey on the toolkit's X11 connection. Built when start-up begins: the
// focus is the user's to move from then on.
class WindowStartupHost : public StartupHost {
 public:
  // The notice is read with a request's own time-outs (`notice_timeout_ms`
  // bounds the connect and each wait for the host).
  WindowStartupHost(QWidget& window, const http::HttpContext& http);
  WindowStartupHost(QWidget& window, const http::HttpContext& http, platform::SkinEngine& skins,
                    std::filesystem::path directory,
                    int notice_timeout_ms = kNoticeTimeoutMilliseconds);
  ~WindowStartupHost() override;

  // What a press of the hotkey does, on the window's thread; set before
  // RegisterHotkey. None: the key is only taken from other programs.
  void OnHotkey(std::function<void()> action) { on_hotkey_ = std::move(action); }

  text::Bytes ReadNoticePage(const std::string& url) override;
  void CancelNoticeRead() override;
  std::string WindowCaption() override;
  void FocusCloudKeyword() override;
  void ApplySkin(int number) override;
  void RegisterHotkey() override;

  // Whether RegisterHotkey got the key (false on offscreen and Wayland).
  bool hotkey_registered() const { return hotkey_registered_; }

 private:
  QWidget& window_;
  const http::HttpContext& http_;
  platform::SkinEngine& skins_;
  std::filesystem::path directory_;
  int notice_timeout_ms_;
  std::shared_ptr<platform::CancelSignal> cancel_;
  // Where the focus was when start-up began.
  QPointer<QWidget> start_focus_;
  std::function<void()> on_hotkey_;
  bool hotkey_registered_ = false;
};

}  // namespace vellox::app
