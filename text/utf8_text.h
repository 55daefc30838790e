#pragma once
// The primitives every routine uses on text. All text inside Vellox is UTF-8
// in a std::string; these are pure functions, safe on any thread.
//
// Positions are 1-based byte positions, lengths byte counts, so results on
// ASCII text are byte for byte what the system defines. A search only ever
// finds a match at a character boundary, and a cut never splits a UTF-8
// sequence: a start inside one moves on to the next character, an end inside
// one moves back before it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::text {

// A counted byte buffer that may hold zero bytes (a response body, say).
using Bytes = std::string;

// Bytes taken as text: up to the first zero byte.
std::string BytesAsText(std::string_view bytes);

// Bytes taken as a page: up to the first zero byte, each ill-formed UTF-8
// sequence replaced by U+FFFD. Well-formed text comes back as it is.
std::string PageText(std::string_view bytes);

// Whether `text` holds a control byte (below 0x20, or 0x7F). No such byte is
// part of a multi-byte UTF-8 sequence.
bool HoldsControlByte(std::string_view text);

// First occurrence of `what` at or after byte position `start`, or -1. An empty
// `what` is found at `start` when `start` lies within 1 .. size + 1.
int Find(std::string_view text, std::string_view what, int start = 1);
// As Find, ignoring the case of ASCII letters.
int FindIgnoreCase(std::string_view text, std::string_view what, int start = 1);
inline bool Contains(std::string_view text, std::string_view what) {
  return Find(text, what) != -1;
}

// Byte cuts. Empty for a count below 1, or a start below 1 or beyond the end.
std::string Left(std::string_view text, int count);
std::string Right(std::string_view text, int count);
std::string Mid(std::string_view text, int start, int count);
// Everything from `start` to the end.
std::string MidToEnd(std::string_view text, int start);

// Every non-overlapping occurrence, left to right, at character boundaries.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to);
inline std::string RemoveAll(std::string_view text, std::string_view what) {
  return ReplaceAll(text, what, {});
}

// Pieces between separators; empty pieces stay except an empty last one; an
// empty text gives no pieces. An empty separator gives the whole text.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// Removes the ASCII space and the full-width space (U+3000) at both ends.
std::string Trim(std::string_view text);
// Removes every ASCII space, and every full-width space, anywhere.
std::string RemoveBlanks(std::string_view text);

// ASCII letters only; every other character is left alone.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

// Decimal text: no leading zeros, no trailing fractional zeros ("1", "-3", "0.5").
std::string NumberText(int64_t value);
std::string NumberText(double value);

}  // namespace vellox::text
