#pragma once
// URL coding and the edge conversion from code page 936. Text is UTF-8 on both
// sides; code page 936 bytes appear only where data says it is 936. Pure
// functions, no state, safe on any thread. No conversion reports an error:
// ill-formed input becomes U+FFFD, and what code page 936 lacks becomes "?".

#include <string>
#include <string_view>

#include "text/utf8_text.h"

namespace vellox::text {

// Percent-encodes every byte, except, with `keepPlain`, "," "-" "." "/" digits
// and ASCII letters. With `asUtf8` the bytes encoded are the text's own UTF-8;
// without, its code page 936 bytes.
std::string UrlEncode(std::string_view text, bool keepPlain = false, bool asUtf8 = false);
// Decodes percent escapes (either case of hex digit; "+" stays; an escape of
// zero is dropped), then reads the bytes as UTF-8.
std::string UrlDecode(std::string_view text);
// The bytes UrlDecode reads as UTF-8, not looked over: for a page whose reader
// (a regex object) repairs ill-formed UTF-8 itself.
Bytes PercentDecode(std::string_view text);

// Code page 936 (GBK) bytes, for a page or a site that declares that
// encoding, as UTF-8 text.
std::string GbkToUtf8(std::string_view bytes);

}  // namespace vellox::text
