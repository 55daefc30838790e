#include "http/web_request_object.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "http/cookie_handling.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"

namespace vellox::http {
namespace {

constexpr int kDefaultTimeoutMs = 15000;

bool SameHeaderName(const std::string& line, const std::string& name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Setting a header again replaces its earlier value, as the request object does.
void SetRequestHeader(std::vector<std::string>& lines, const std::string& name,
                      const std::string& value) {
  std::string line = name + ":" + value;
  for (std::string& existing : lines) {
    if (SameHeaderName(existing, name)) {
      existing = std::move(line);
      return;
    }
  }
  lines.push_back(std::move(line));
}

// One caller header line: the name before the first ":", the value everything
// after it with one trailing ":" dropped. A line with nothing after its colon
// sets nothing.
void SetHeaderLine(std::vector<std::string>& lines, std::string_view line) {
  std::vector<std::string> parts = text::Split(line, ":");
  if (parts.size() < 2) return;
  std::string value = parts[1];
  for (size_t i = 2; i < parts.size(); ++i) value += ":" + parts[i];
  SetRequestHeader(lines, parts[0], value);
}

// The header lines of a response without its status line, each followed by
// CR LF.
std::string AllResponseHeaders(const std::string& header_text) {
  std::string out;
  size_t start = header_text.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    size_t end = header_text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    out.append(header_text, start, end - start + 2);
    start = end;
  }
  return text::BytesAsText(out);
}

double MillisecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

// The cookie text of the Set-Cookie lines among `header_lines`: each line's
// first name=value, trimmed, followed by "; ".
std::string CookieItemsOf(std::string_view header_lines) {
  std::string items;
  for (const std::string& line : text::Split(header_lines, "\r\n")) {
    if (text::Contains(line, "Set-Cookie")) {
      items += text::Trim(TextBetween(line, "Set-Cookie:", ";")) + "; ";
    }
  }
  return items;
}

}  // namespace

std::string DefaultHeaderBlock(std::string_view url) {
  return "Referer: " + std::string(url) +
         "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/5.0 (compatible; MSIE "
         "9.0; Windows NT 6.1; Trident/5.0)\r\nContent-Type: application/x-www-form-urlencoded";
}

int RequestTimeoutMilliseconds(int timeoutSeconds) {
  if (timeoutSeconds == 1) return 0;
  if (timeoutSeconds <= 0) return kDefaultTimeoutMs;
  return static_cast<int>(std::min<double>(std::trunc(timeoutSeconds * 1000.0), INT_MAX));
}

std::string TextBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker) {
  int start = text::FindIgnoreCase(text, startMarker);
  if (start == -1) return {};
  int from = start + static_cast<int>(startMarker.size());
  int end = text::FindIgnoreCase(text, endMarker, from);
  if (end == -1) return {};
  return text::Mid(text, from, end - from);
}

text::Bytes WebRequestObject(const HttpContext& context, ObjectRequest& request,
                             RequestOutcome* outcome) {
  request.method = text::ToUpper(request.method);
  if (request.method.empty()) request.method = "GET";

  platform::EngineRequest wire;
  wire.method = request.method;
  wire.url = request.url;
  wire.follow_redirects = !request.noRedirect;
  // The context's time-out stands in for the default one only.
  wire.phase_timeout_ms = request.timeoutSeconds <= 0 && context.phase_timeout_ms > 0
                              ? context.phase_timeout_ms
                              : RequestTimeoutMilliseconds(request.timeoutSeconds);

  if (request.headers.empty()) request.headers = DefaultHeaderBlock(request.url);

  // The caller's cookie text goes over what the store holds for the address;
  // the merged text goes out with the first hop.
  std::string stored = context.cookies.CookiesFor(request.url).value_or(std::string());
  request.cookies = MergeCookies(stored, request.cookies);

  static constexpr std::string_view kLineEnd = "\r\n";
  if (text::Contains(request.headers, kLineEnd)) {
    for (const std::string& line : text::Split(request.headers, kLineEnd)) {
      if (text::Contains(line, ":")) SetHeaderLine(wire.header_lines, line);
    }
  } else if (text::Contains(request.headers, ":")) {
    SetHeaderLine(wire.header_lines, request.headers);
  }

  const std::string& body = request.bodyBytes.empty() ? request.body : request.bodyBytes;
  if (!body.empty() || (wire.method != "GET" && wire.method != "HEAD")) wire.body = body;

  // Every later hop, redirects to the same site included, sends what the store
  // holds for its own address by then: a redirect may have set a cookie for
  // it. The engine asks for each hop's cookies unless the caller's header
  // block fixes a Cookie line.
  bool first_hop = true;
  const std::string first_cookies =
      request.cookies.empty() ? std::string() : CookieHeaderValue(request.cookies);
  wire.cookies_for = [&](const std::string& url) -> std::optional<std::string> {
    if (!first_hop) return context.cookies.CookiesFor(url);
    if (first_cookies.empty()) return std::nullopt;
    return first_cookies;
  };
  // Each response's cookies belong to the address that sent it, a redirect's
  // included; they are stored, attributes and all, before the next hop goes
  // out, so that it sends them (RFC 6265 5.3, 5.4).
  wire.on_response = [&](const std::string& url, const std::string& header_text, bool) {
    first_hop = false;
    const std::vector<std::string> lines = SetCookieLines(header_text);
    if (!lines.empty()) context.cookies.SetCookies(url, lines);
  };

  const auto started = std::chrono::steady_clock::now();
  // A control byte in the address would reach the wire inside the Referer and
  // split it into headers of the page's choosing: such a request is not sent.
  platform::EngineResponse response;
  if (!text::HoldsControlByte(request.url)) response = PerformWithin(context, std::move(wire));
  if (outcome) *outcome = OutcomeOf(response, MillisecondsSince(started));
  text::Bytes result;
  if (response.complete()) {
    result = std::move(response.body);
    request.responseHeaders = AllResponseHeaders(response.header_text);
  } else {
    request.responseHeaders.clear();
  }

  for (const std::string& line : text::Split(request.responseHeaders, kLineEnd)) {
    if (text::Contains(line, "Location:")) {
      int at = text::FindIgnoreCase(line, "Location:");
      request.redirectLocation =
          text::Trim(text::Left(line, at - 1) + text::MidToEnd(line, at + 9));
    }
  }
  request.responseCookies = CookieItemsOf(request.responseHeaders);
  MergeCookies(request.cookies, request.responseCookies);
  if (request.redirectLocation.empty()) request.redirectLocation = request.responseHeaders;
  return result;
}

text::Bytes WebRequestObject(const HttpContext& context, std::string_view url,
                             RequestOutcome* outcome) {
  ObjectRequest request;
  request.url = std::string(url);
  return WebRequestObject(context, request, outcome);
}

}  // namespace vellox::http
