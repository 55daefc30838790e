#pragma once
// A result row as the result filter and the merge read it: views of the texts
// the caller keeps, all UTF-8. The caller builds one per row of its list and
// keeps the texts alive while a filter or merge call runs.

#include <string_view>

namespace vellox::search {

struct ResultView {
  std::string_view title = {};  // 名称
  std::string_view size = {};   // 大小, as the site wrote it ("1.4 GB", "未知", "")
  // The id of the site the row came from; the filter's sources name sites by
  // the same ids.
  std::string_view site = {};
  std::string_view link = {};      // what a double-click resolves; may be a magnet link
  std::string_view infohash = {};  // the site's infohash field, when it has one
  int page = 0;                    // the result page the row was on, passed through
};

}  // namespace vellox::search
