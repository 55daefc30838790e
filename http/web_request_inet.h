#pragma once
// WebRequestInet: one HTTP request with three default header lines, a GET or a
// form POST, the body read whole, and every cookie each response sets (a
// redirect's included) stored with its attributes for the address that sent
// it. An https:// address goes over TLS to its own host. Failures return 255
// zero bytes (WebRequestInetText: empty text). Blocks the calling thread; safe
// on any thread.

#include <string>
#include <string_view>

#include "http/http_context.h"
#include "http/request_outcome.h"
#include "text/utf8_text.h"

namespace vellox::http {

// The operation's parameters; fields marked in/out are rewritten by the call.
struct InetRequest {
  std::string url;              // in: an http:// or https:// address
  std::string method;           // in: empty or GET, or POST (ASCII case ignored)
  std::string proxy;            // in: "host:port" for http:// addresses; empty (once blanks
                                // are removed): the engine's own choice
  std::string headers;          // in/out: lines ending "\r\n"; defaults appended
  std::string postData;         // in
  std::string responseHeaders;  // out: raw header text, lines ending "\r\n"
};

// `outcome`, when given, receives what happened to the request. The context's
// cancel signal, deadline and body cap bound it, redirects included; its
// phase_timeout_ms, when set, replaces the engine's own time-outs.
text::Bytes WebRequestInet(const HttpContext& context, InetRequest& request,
                           RequestOutcome* outcome = nullptr);
// The body as text: up to its first zero byte.
std::string WebRequestInetText(const HttpContext& context, InetRequest& request,
                               RequestOutcome* outcome = nullptr);
// The form the cloud-disk search uses: a GET of `url`.
std::string WebRequestInetText(const HttpContext& context, std::string_view url,
                               RequestOutcome* outcome = nullptr);

}  // namespace vellox::http
