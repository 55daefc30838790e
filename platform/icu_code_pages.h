#pragma once
// Our layer over ICU for the few places text is not UTF-8 already: code page
// 936 (ICU's "windows-936", the Windows table, 0x80 = U+20AC) where data says
// it is 936, and the repair of ill-formed UTF-8. Free functions with no shared
// mutable state: safe on any thread.
//
// No conversion fails: ill-formed input becomes U+FFFD on its way to UTF-8,
// and what code page 936 cannot represent becomes "?" on its way there.

#include <string>
#include <string_view>

namespace vellox::platform {

// Code page 936 (GBK) bytes as UTF-8.
std::string GbkToUtf8(std::string_view bytes);
// UTF-8 as code page 936 bytes.
std::string Utf8ToGbk(std::string_view utf8);
// `bytes` with each ill-formed UTF-8 sequence (each maximal part of one, as
// ICU's converters count them) replaced by U+FFFD. Well-formed text comes back
// unchanged, after one pass that reads runs of ASCII eight bytes at a time.
std::string RepairUtf8(std::string_view bytes);

}  // namespace vellox::platform
