#include "http/web_request_inet.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/cookie_handling.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "platform/curl_url.h"

namespace vellox::http {
namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr char kDefaultAccept[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
constexpr int kFailureBytes = 255;
constexpr int kHeaderBufferBytes = 1024;

text::Bytes Failure() { return text::Bytes(kFailureBytes, '\0'); }

bool ContainsIgnoreCase(std::string_view text, std::string_view what) {
  return text::FindIgnoreCase(text, what) != -1;
}

}  // namespace

text::Bytes WebRequestInet(const HttpContext& context, InetRequest& request,
                           RequestOutcome* outcome) {
  // Failures found before anything is sent.
  const auto refuse = [&](RequestOutcome::Reason reason) {
    if (outcome) {
      *outcome = RequestOutcome();
      outcome->status = RequestOutcome::Status::kRefused;
      outcome->reason = reason;
      outcome->final_url = request.url;
    }
    return Failure();
  };
  // The connection needs a web address with a host. A control byte in it
  // would reach the wire inside the Referer line and end it early, letting the
  // page write headers of its own: Parse refuses such an address.
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  if (!url || !url->is_web()) return refuse(RequestOutcome::Reason::kBadAddress);

  if (!ContainsIgnoreCase(request.headers, "Accept: ")) request.headers += kDefaultAccept;
  if (!ContainsIgnoreCase(request.headers, "Referer: ")) {
    request.headers += "Referer: " + request.url + "\r\n";
  }
  if (!ContainsIgnoreCase(request.headers, "Accept-Language: "))
    request.headers += "Accept-Language: zh-cn\r\n";

  platform::EngineRequest wire;
  const std::string method = text::ToUpper(request.method);
  if (method.empty() || method == "GET") {
    wire.method = "GET";
  } else if (method == "POST") {
    // The method token is case-sensitive on the wire (RFC 9110 9.1): a "post"
    // chosen ignoring case goes out as POST.
    wire.method = "POST";
    if (!request.postData.empty()) {
      if (!ContainsIgnoreCase(request.headers, "Content-Type: ")) {
        request.headers += "Content-Type: application/x-www-form-urlencoded\r\n";
      }
      request.headers +=
          "Content-Length: " + text::NumberText(int64_t(request.postData.size())) + "\r\n";
      wire.body = request.postData;
    }
  } else {
    return refuse(RequestOutcome::Reason::kBadMethod);
  }

  // The address as parsed: an https:// one goes over TLS to its own host.
  wire.url = url->str();
  for (const std::string& line : text::Split(request.headers, "\r\n")) {
    if (!line.empty()) wire.header_lines.push_back(line);
  }
  wire.user_agent = kUserAgent;
  if (context.phase_timeout_ms > 0) wire.phase_timeout_ms = context.phase_timeout_ms;
  if (!text::RemoveBlanks(request.proxy).empty()) wire.http_proxy = request.proxy;
  wire.cookies_for = [&store = context.cookies](const std::string& hop) {
    return store.CookiesFor(hop);
  };
  // Each response's cookies belong to the address that sent it, a redirect's
  // included; they are stored before the next hop goes out, which sends them.
  wire.on_response = [&store = context.cookies](const std::string& hop,
                                                const std::string& header_text, bool) {
    const std::vector<std::string> lines = SetCookieLines(header_text);
    if (!lines.empty()) store.SetCookies(hop, lines);
  };

  const auto started = std::chrono::steady_clock::now();
  platform::EngineResponse response = PerformWithin(context, std::move(wire));
  if (outcome) {
    *outcome = OutcomeOf(response, std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
  }
  if (response.outcome == platform::EngineResponse::Outcome::kRefused) return Failure();

  // Read whole, however long: a fixed buffer would lose every cookie of a
  // response with long headers. No response at all leaves the blanks.
  request.responseHeaders = response.header_text.empty() ? std::string(kHeaderBufferBytes, ' ')
                                                         : text::BytesAsText(response.header_text);
  return std::move(response.body);
}

std::string WebRequestInetText(const HttpContext& context, InetRequest& request,
                               RequestOutcome* outcome) {
  return text::BytesAsText(WebRequestInet(context, request, outcome));
}

std::string WebRequestInetText(const HttpContext& context, std::string_view url,
                               RequestOutcome* outcome) {
  InetRequest request;
  request.url = std::string(url);
  return WebRequestInetText(context, request, outcome);
}

}  // namespace vellox::http
