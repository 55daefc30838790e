#pragma once
// A plain HTTP file read for the start-up notice check: one GET over a direct
// connection, no cache, the body whatever the status. Blocks the calling
// thread for at most the given time-out; safe on any thread.

#include <string_view>

#include "http/http_context.h"
#include "text/utf8_text.h"

namespace vellox::http {

// The body bytes of `url`; empty when the read fails or does not finish within
// `timeoutMilliseconds` (which bounds the connect, every wait and the whole read;
// 0 or less: the context's phase_timeout_ms when set). The context's cancel
// signal, deadline and body cap hold as well.
text::Bytes ReadHttpFile(const HttpContext& context, std::string_view url, int timeoutMilliseconds);

}  // namespace vellox::http
