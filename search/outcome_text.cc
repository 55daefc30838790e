#include "search/outcome_text.h"

#include <cstdio>

namespace vellox::search {
namespace {

using Reason = http::RequestOutcome::Reason;
using Status = http::RequestOutcome::Status;
using text::LocalText;

LocalText L(const char* utf8) { return LocalText::FromUtf8(utf8); }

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
    case Reason::kOther: return "";
  }
  return "";
}

// "无法连接" with the reason in full-width parentheses when there is one.
LocalText WithReason(const char* what, Reason reason) {
  const char* why = ReasonText(reason);
  if (*why == '\0') return L(what);
  return L(what) + L("（") + L(why) + L("）");
}

LocalText Seconds(double milliseconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", milliseconds / 1000);
  return LocalText(buffer) + L(" 秒");
}

LocalText ResultCount(size_t rows) { return text::NumberText(int64_t(rows)) + L(" 条结果"); }

}  // namespace

LocalText HttpErrorText(const http::RequestOutcome& outcome) {
  return L("网站返回错误 ") + text::NumberText(int64_t{outcome.http_status.value_or(0)});
}

LocalText FailureText(const http::RequestOutcome& outcome) {
  switch (outcome.status) {
    case Status::kOk:
    case Status::kHttpError: return LocalText();
    case Status::kUnreachable:
      // A connection that was made and then failed is no "cannot connect".
      if (outcome.reason == Reason::kConnectionLost) return L("连接中断");
      if (outcome.reason == Reason::kInvalidResponse) return L("响应无效");
      return WithReason("无法连接", outcome.reason);
    case Status::kTimeout: return L("超时");
    case Status::kRefused: return WithReason("已拒绝", outcome.reason);
  }
  return LocalText();
}

LocalText StatusLine(const SearchOutcome& outcome) {
  const LocalText head = SourceCaption(outcome.source) + L("：");
  const http::RequestOutcome& request = outcome.request;
  switch (request.status) {
    case Status::kOk:
      if (outcome.rows.empty()) return head + L("没有找到结果");
      return head + ResultCount(outcome.rows.size()) + L("，") + Seconds(request.elapsed_ms);
    case Status::kHttpError:
      // The rows of an error page are still listed.
      if (outcome.rows.empty()) return head + HttpErrorText(request);
      return head + HttpErrorText(request) + L("，") + ResultCount(outcome.rows.size());
    default: return head + FailureText(request);
  }
}

LocalText SeveralSitesLine(int answered, int asked, size_t rows, bool finished) {
  return L(finished ? "全部站点：" : "全部站点：搜索中… ") + text::NumberText(int64_t{answered}) +
         L("/") + text::NumberText(int64_t{asked}) + L(" 个站点回应，共 ") +
         text::NumberText(static_cast<int64_t>(rows)) + L(" 条结果");
}

LocalText EmptyListText(const SearchOutcome& outcome) {
  switch (outcome.request.status) {
    case Status::kOk: return L("没有找到结果");
    case Status::kHttpError: return HttpErrorText(outcome.request);
    default: return FailureText(outcome.request);
  }
}

}  // namespace vellox::search
