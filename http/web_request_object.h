#pragma once
// WebRequestObject: one synchronous HTTP request with the default header block,
// cookies exchanged with the store around it (each hop sends what the store
// holds for its address; each response's Set-Cookie lines are stored, with
// their attributes, for the address that sent it), and the response body
// returned as bytes exactly as received. Failures are silent: empty bytes. Blocks the
// calling thread; safe on any thread (each call has its own request).

#include <string>
#include <string_view>

#include "http/http_context.h"
#include "http/request_outcome.h"
#include "text/utf8_text.h"

namespace vellox::http {

// The operation's parameters; fields marked in/out are rewritten by the call.
struct ObjectRequest {
  std::string url;     // in
  std::string method;  // in/out: upper-cased; empty becomes "GET"
  std::string body;    // in: sent when bodyBytes is empty
  // in/out: the caller's text, merged over the store's for the first address
  // (and sent there), then with the response's items merged over it. Only
  // Set-Cookie lines ever reach the store.
  std::string cookies;
  std::string responseCookies;   // out: the final response's name=value items
  std::string headers;           // in/out: empty becomes the default header block
  std::string redirectLocation;  // in/out
  bool noRedirect = false;       // in
  int timeoutSeconds = 0;        // in: 1 keeps the engine's own, <= 0 means 15 s (or the
                                 // context's phase_timeout_ms when set)
  std::string responseHeaders;   // out
  text::Bytes bodyBytes;         // in: sent instead of body when not empty
};

// `outcome`, when given, receives what happened to the request. The context's
// cancel signal, deadline and body cap bound it, redirects included.
text::Bytes WebRequestObject(const HttpContext& context, ObjectRequest& request,
                             RequestOutcome* outcome = nullptr);
// The form every caller uses: a GET of `url` with all defaults.
text::Bytes WebRequestObject(const HttpContext& context, std::string_view url,
                             RequestOutcome* outcome = nullptr);

// The header block a request to `url` sends when it names none: lines
// separated by CR LF, without a closing one.
std::string DefaultHeaderBlock(std::string_view url);

// The per-phase time-out a `timeoutSeconds` asks for, in milliseconds: 1 keeps
// the engine's own (0 here), 0 or less gives 15000, else seconds x 1000.
int RequestTimeoutMilliseconds(int timeoutSeconds);

// The text between the first `startMarker` and the next `endMarker` after it,
// both found ignoring ASCII case; empty when either is missing.
std::string TextBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker);

}  // namespace vellox::http
