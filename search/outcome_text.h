#pragma once
// What the window and the command line say about an outcome, in the
// program's language: a tab's status line, the text over an empty list, and
// the message for a fetch that got no page. One wording for both front ends.

#include "http/request_outcome.h"
#include "search/search_request.h"
#include "text/utf8_text.h"

namespace vellox::search {

// Why no page came: "无法连接（连接被拒绝）", "超时", "已拒绝（页面过大）", ...
// Empty for an outcome that answered.
std::string FailureText(const http::RequestOutcome& outcome);

// "网站返回错误 404": a final response with an error status.
std::string HttpErrorText(const http::RequestOutcome& outcome);

// "资源站3：12 条结果，0.31 秒", "资源站3：没有找到结果", "资源站3：网站返回错误 500",
// "资源站3：无法连接（连接被拒绝）", "资源站3：超时", ...: headed by the outcome's
// caption, or its source's when it has none.
std::string StatusLine(const SearchOutcome& outcome);

// The status line of a search of several sites: "全部站点：5/6 个站点回应，共 187
// 条结果", with "搜索中…" after the colon while `finished` is false.
std::string SeveralSitesLine(int answered, int asked, size_t rows, bool finished);

// The text over a list the outcome left empty: "没有找到结果" when the site
// answered with a page, else what went wrong.
std::string EmptyListText(const SearchOutcome& outcome);

}  // namespace vellox::search
