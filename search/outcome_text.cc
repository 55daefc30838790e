/*
 * Builds the Chinese texts shown for a search outcome. FailureText says why a fetch got no page,
 * with ReasonText's detail in full-width parentheses through WithReason; StatusLine and
 * EmptyListText choose between it, the HTTP error text and a result count by the request's status,
 * and SeveralSitesLine sums up a search of many sites. Numbers go through text::NumberText,
 * durations through snprintf with two decimals.
 */
#include "search/outcome_text.h"

#include <cstdio>

namespace vellox::search {
namespace {

using Reason = http::RequestOutcome::Reason;
using Status = http::RequestOutcome::Status;

const char* ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kNameNotResolved: return "无法解析域名";
    case Reason::kConnectionRefused: return "连接被拒绝";
    case Reason::kConnectionLost: return "连接中断";
    case Reason::kInvalidResponse: return "响应无效";
    case Reason::kTls: return "安全连接失败";
    case Reason::kBadAddress: return "地址无效";
    case Reason::kBodyTooLarge: return "页面过大";
    case Reason::kRedirectScheme: return "重定向到不支持的地址";
    case Reason::kTooManyRedirects: return "重定向次数过多";
    case Reason::kBadMethod: return "不支持的请求方法";
    case Reason::kHeadersTooLarge: return "响应头过大";
    case Reason::kCancelled: return "已取消";
    case Reason::kNone:
    // No reason or an unnamed one gives empty text, which WithReason reads as "add no
    // parentheses".
    case Reason::kOther: return "";
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

// "无法连接" with the reason in full-width parentheses when there is one.
std::string WithReason(const char* what, Reason reason) {
  const char* why = ReasonText(reason);
  // Empty reason: the bare word, e.g. "无法连接".
  if (*why == '\0') return std::string(what);
  return std::string(what) + std::string("（") + std::string(why) + std::string("）");
}

std::string Seconds(double milliseconds) {
  char buffer[32];
  // Milliseconds to seconds, two decimals: 312.4 becomes "0.31 秒".
  std::snprintf(buffer, sizeof buffer, "%.2f", milliseconds / 1000);
  return std::string(buffer) + std::string(" 秒");
}

std::string ResultCount(size_t rows) {
  return text::NumberText(int64_t(rows)) + std::string(" 条结果");
}

}  // namespace

std::string HttpErrorText(const http::RequestOutcome& outcome) {
  // An outcome that carries no status prints 0.
  return std::string("网站返回错误 ") + text::NumberText(int64_t{outcome.http_status.value_or(0)});
}

std::string FailureText(const http::RequestOutcome& outcome) {
  switch (outcome.status) {
    case Status::kOk:
    // Both came with a page, so there is no failure to name.
    case Status::kHttpError: return std::string();
    case Status::kUnreachable:
      // A connection that was made and then failed is no "cannot connect".
      if (outcome.reason == Reason::kConnectionLost) return std::string("连接中断");
      // Likewise a malformed answer is named as such, without the "无法连接" prefix.
      if (outcome.reason == Reason::kInvalidResponse) return std::string("响应无效");
      return WithReason("无法连接", outcome.reason);
    // A timeout names no reason.
    case Status::kTimeout: return std::string("超时");
    // E.g. kRefused with kBodyTooLarge gives "已拒绝（页面过大）".
    case Status::kRefused: return WithReason("已拒绝", outcome.reason);
  }
  // Fallback for a status outside the listed enumerators.
  return std::string();
}

std::string StatusLine(const SearchOutcome& outcome) {
  // The site's own caption; an outcome that names none is of a built-in site or mode.
  const std::string head =
      (outcome.caption.empty() ? SourceCaption(outcome.source) : outcome.caption) +
      std::string("：");
  const http::RequestOutcome& request = outcome.request;
  switch (request.status) {
    case Status::kOk:
      // A page that parsed to zero rows.
      if (outcome.rows.empty()) return head + std::string("没有找到结果");
      return head + ResultCount(outcome.rows.size()) + std::string("，") +
             Seconds(request.elapsed_ms);
    case Status::kHttpError:
      // The rows of an error page are still listed.
      if (outcome.rows.empty()) return head + HttpErrorText(request);
      return head + HttpErrorText(request) + std::string("，") + ResultCount(outcome.rows.size());
    // Unreachable, timeout and refused outcomes: the failure text alone.
    default: return head + FailureText(request);
  }
}

std::string SeveralSitesLine(int answered, int asked, size_t rows, bool finished) {
  // With finished true, the counts follow the colon at once; otherwise "搜索中… " comes first. E.g.
  // (5, 6, 187, true) gives "全部站点：5/6 个站点回应，共 187 条结果".
  return std::string(finished ? "全部站点：" : "全部站点：搜索中… ") +
         text::NumberText(int64_t{answered}) + std::string("/") + text::NumberText(int64_t{asked}) +
         std::string(" 个站点回应，共 ") + text::NumberText(static_cast<int64_t>(rows)) +
         std::string(" 条结果");
}

std::string EmptyListText(const SearchOutcome& outcome) {
  switch (outcome.request.status) {
    // Unlike StatusLine: no caption head, no count and no timing.
    case Status::kOk: return std::string("没有找到结果");
    case Status::kHttpError: return HttpErrorText(outcome.request);
    default: return FailureText(outcome.request);
  }
}

}  // namespace vellox::search
