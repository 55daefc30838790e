#include "http/web_request_object.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "http/cookie_handling.h"
#include "platform/curl_engine.h"

namespace vellox::http {
namespace {

using text::LocalText;

constexpr int kDefaultTimeoutMs = 15000;

LocalText DefaultHeaderBlock(const LocalText& url) {
  return LocalText("Referer: ") + url +
         LocalText(
             "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/5.0 (compatible; "
             "MSIE 9.0; "
             "Windows NT 6.1; Trident/5.0)\r\nContent-Type: application/x-www-form-urlencoded");
}

bool SameHeaderName(const std::string& line, const std::string& name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Setting a header again replaces its earlier value, as the request object does.
void SetRequestHeader(std::vector<std::string>& lines, const LocalText& name,
                      const LocalText& value) {
  std::string line = name.bytes() + ":" + value.bytes();
  for (std::string& existing : lines) {
    if (SameHeaderName(existing, name.bytes())) {
      existing = std::move(line);
      return;
    }
  }
  lines.push_back(std::move(line));
}

// One caller header line: the name before the first ":", the value everything
// after it with one trailing ":" dropped. A line with nothing after its colon
// sets nothing.
void SetHeaderLine(std::vector<std::string>& lines, const LocalText& line) {
  std::vector<LocalText> parts = text::Split(line, LocalText(":"));
  if (parts.size() < 2) return;
  LocalText value = parts[1];
  for (size_t i = 2; i < parts.size(); ++i) value += LocalText(":") + parts[i];
  SetRequestHeader(lines, parts[0], value);
}

// The header lines of a response without its status line, each followed by
// CR LF.
LocalText AllResponseHeaders(const std::string& header_text) {
  std::string out;
  size_t start = header_text.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    size_t end = header_text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    out.append(header_text, start, end - start + 2);
    start = end;
  }
  return LocalText(out);
}

}  // namespace

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

// The cookie text of the Set-Cookie lines among `header_lines`: each line's
// first name=value, trimmed, followed by "; ".
LocalText CookieItemsOf(const LocalText& header_lines) {
  LocalText items;
  for (const LocalText& line : text::Split(header_lines, LocalText("\r\n"))) {
    if (text::Contains(line, LocalText("Set-Cookie"))) {
      items +=
          text::Trim(TextBetween(line, LocalText("Set-Cookie:"), LocalText(";"))) + LocalText("; ");
    }
  }
  return items;
}

// Merges `items` over what the store holds for `domain` and writes it back.
void StoreCookieItems(CookieStore& store, const LocalText& domain, LocalText items) {
  LocalText stored = ReadStoreCookies(store, domain);
  MergeCookies(stored, items);
  WriteStoreCookies(store, domain, stored);
}

}  // namespace

int RequestTimeoutMilliseconds(int timeoutSeconds) {
  if (timeoutSeconds == 1) return 0;
  if (timeoutSeconds <= 0) return kDefaultTimeoutMs;
  return static_cast<int>(std::min<double>(std::trunc(timeoutSeconds * 1000.0), INT_MAX));
}

LocalText TextBetween(const LocalText& text, const LocalText& startMarker,
                      const LocalText& endMarker) {
  int start = text::FindIgnoreCase(text, startMarker);
  if (start == -1) return LocalText();
  int from = start + startMarker.size();
  int end = text::FindIgnoreCase(text, endMarker, from);
  if (end == -1) return LocalText();
  return text::Mid(text, from, end - from);
}

text::Bytes WebRequestObject(const HttpContext& context, ObjectRequest& request,
                             RequestOutcome* outcome) {
  request.method = text::ToUpper(request.method);
  if (request.method.empty()) request.method = LocalText("GET");

  platform::EngineRequest wire;
  wire.method = request.method.bytes();
  wire.url = request.url.bytes();
  wire.follow_redirects = !request.noRedirect;
  wire.phase_timeout_ms = RequestTimeoutMilliseconds(request.timeoutSeconds);

  if (request.headers.empty()) request.headers = DefaultHeaderBlock(request.url);

  LocalText stored = ReadStoreCookies(context.cookies, UrlHost(request.url, true));
  request.cookies = MergeCookies(stored, request.cookies);
  if (!request.cookies.empty())
    SetRequestHeader(wire.header_lines, LocalText("Cookie"),
                     LocalText(" ") + CookieHeaderValue(request.cookies));

  const LocalText kLineEnd("\r\n");
  if (text::Contains(request.headers, kLineEnd)) {
    for (const LocalText& line : text::Split(request.headers, kLineEnd)) {
      if (text::Contains(line, LocalText(":"))) SetHeaderLine(wire.header_lines, line);
    }
  } else if (text::Contains(request.headers, LocalText(":"))) {
    SetHeaderLine(wire.header_lines, request.headers);
  }

  const std::string& body = request.bodyBytes.empty() ? request.body.bytes() : request.bodyBytes;
  if (!body.empty() || (wire.method != "GET" && wire.method != "HEAD")) wire.body = body;

  // After a redirect to another origin the caller's cookie text stays behind;
  // each later hop sends what the store holds for its own address.
  wire.cookies_for = [&store = context.cookies](const std::string& url) {
    const LocalText stored = ReadStoreCookies(store, UrlHost(LocalText(url), true));
    return stored.empty() ? std::nullopt : std::optional<std::string>(stored.bytes());
  };
  // A redirect's cookies belong to the server that sent it; they are stored
  // before the next hop goes out, so that it sends them.
  wire.on_response = [&store = context.cookies](const std::string& url,
                                                const std::string& header_text, bool followed) {
    if (!followed) return;
    StoreCookieItems(store, UrlHost(LocalText(url), true),
                     CookieItemsOf(AllResponseHeaders(header_text)));
  };

  const auto started = std::chrono::steady_clock::now();
  // A control byte in the address would reach the wire inside the Referer and
  // split it into headers of the page's choosing: such a request is not sent.
  platform::EngineResponse response;
  if (!text::HoldsControlByte(request.url)) response = context.engine.Perform(wire);
  if (outcome) *outcome = OutcomeOf(response, MillisecondsSince(started));
  text::Bytes result;
  if (response.complete()) {
    result = std::move(response.body);
    request.responseHeaders = AllResponseHeaders(response.header_text);
  } else {
    request.responseHeaders = LocalText();
  }

  for (const LocalText& line : text::Split(request.responseHeaders, kLineEnd)) {
    if (text::Contains(line, LocalText("Location:"))) {
      int at = text::FindIgnoreCase(line, LocalText("Location:"));
      request.redirectLocation =
          text::Trim(text::Left(line, at - 1) + text::MidToEnd(line, at + 9));
    }
  }
  request.responseCookies = CookieItemsOf(request.responseHeaders);
  const LocalText domain = UrlHost(request.url, true);
  const LocalText answered = UrlHost(LocalText(response.final_url), true);
  if (answered == domain || request.responseCookies.empty()) {
    MergeCookies(request.cookies, request.responseCookies);
    WriteStoreCookies(context.cookies, domain, request.cookies);
  } else {
    // A final response from another site: its cookies are kept for that site,
    // never planted under the site that was asked.
    WriteStoreCookies(context.cookies, domain, request.cookies);
    StoreCookieItems(context.cookies, answered, request.responseCookies);
    MergeCookies(request.cookies, request.responseCookies);
  }
  if (request.redirectLocation.empty()) request.redirectLocation = request.responseHeaders;
  return result;
}

text::Bytes WebRequestObject(const HttpContext& context, const LocalText& url,
                             RequestOutcome* outcome) {
  ObjectRequest request;
  request.url = url;
  return WebRequestObject(context, request, outcome);
}

}  // namespace vellox::http
