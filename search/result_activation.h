#pragma once
// What a double-click on a result row does, as a value: a resource row
// becomes a download link to copy, a cloud-disk row a share page to open, or
// a message instead. Resolving makes at most one fetch and touches nothing
// else, so it may run on any thread; CarryOut then does it on the desktop (on
// the window's thread, or the command line's).

#include <optional>
#include <string>
#include <string_view>

#include "http/request_outcome.h"
#include "search/search_environment.h"
#include "search/search_request.h"
#include "search/user_interaction.h"
#include "text/utf8_text.h"

namespace vellox::search {

struct Resolution {
  enum class Action {
    kCopy,  // put `text` on the clipboard, then show `message`
    kOpen,  // open the address `text` in the browser
    kShow,  // show the message `text`, nothing else
  };
  Action action = Action::kShow;
  std::string text;
  std::string message;
  // The detail page's fetch, when one was made.
  std::optional<http::RequestOutcome> fetch;
};

// A row the site `site` (a definition id) listed, resolved by the site's
// detail rule: a link to copy, or a page to open.
Resolution ResolveSiteRow(std::string_view site, const ResultRow& row,
                          const SearchEnvironment& environment);

// A film row whose link (column 3) is `link`, resolved by the rule of the
// site `source` (资源站1..6).
Resolution ResolveResourceRow(Source source, const std::string& link,
                              const SearchEnvironment& environment);

// A cloud-disk row whose link is `link`, resolved by the mode `source`
// (专业搜索 or 综合搜索).
Resolution ResolveCloudRow(Source source, const std::string& link,
                           const SearchEnvironment& environment);

// Either of the two, by `source`.
Resolution ResolveRow(Source source, const std::string& link, const SearchEnvironment& environment);

// Copies, opens or shows, in that order of effects.
void CarryOut(const Resolution& resolution, UserInteraction& user);

// Whether `address` is an http:// or https:// address with a host (the
// address type takes it): the only addresses the cloud-disk list fetches or
// opens.
bool IsWebAddress(std::string_view address);

}  // namespace vellox::search
