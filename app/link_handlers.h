#pragma once
// The desktop's download programs: whether one is registered for a link's
// scheme (magnet:, ed2k:, thunder:), and opening a link with it. The window
// asks through this interface, so that a test can stand in for the desktop.
// GUI thread only.

#include <map>
#include <string>
#include <string_view>

namespace vellox::app {

// The schemes a download program takes ("magnet", "ed2k", "thunder").
inline constexpr std::string_view kDownloadSchemes[] = {"magnet", "ed2k", "thunder"};

// The scheme of `link` in lower case when it is one of kDownloadSchemes;
// empty otherwise.
std::string DownloadScheme(std::string_view link);

class LinkHandlers {
 public:
  virtual ~LinkHandlers() = default;
  // Whether a program is registered for links of `scheme` (lower case).
  virtual bool HasHandler(const std::string& scheme) = 0;
  // Opens `link` with the program registered for its scheme.
  virtual void Open(const std::string& link) = 0;
};

// The desktop's: `xdg-mime query default x-scheme-handler/SCHEME`, given a
// second at most and asked once per scheme and run; links are opened through
// the desktop services (never a shell command line).
class DesktopLinkHandlers : public LinkHandlers {
 public:
  bool HasHandler(const std::string& scheme) override;
  void Open(const std::string& link) override;

 private:
  std::map<std::string, bool> known_;
};

// The program's one.
DesktopLinkHandlers& DesktopHandlers();

}  // namespace vellox::app
