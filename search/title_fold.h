#pragma once
// How result titles are compared: the one place that folds letter case and
// character width, for the result filter and for the merge of rows that name
// the same torrent. UTF-8 in, UTF-8 out; pure functions, safe on any thread.
//
// Only ASCII letters change case: titles are mostly Chinese and Latin, and the
// full-width Latin letters fold to ASCII first. Bytes that are no valid UTF-8
// pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace vellox::search {

// Titles are compared on their first 512 bytes (cut at a character boundary),
// well beyond the titles sites write: however long a page makes a title,
// testing or keying its row costs no more.
inline constexpr size_t kMaxComparedTitleBytes = 512;

// The longest prefix of `utf8` of at most `max` bytes that does not end inside
// a UTF-8 character (of up to four bytes).
std::string_view Utf8Prefix(std::string_view utf8, size_t max);

// Appends `utf8` to `out` with full-width ASCII forms (U+FF01..U+FF5E) turned
// into ASCII, the ideographic space U+3000 into " ", and A-Z into a-z.
// "ＡＢＣ　１" becomes "abc 1".
void AppendFolded(std::string_view utf8, std::string& out);
std::string FoldWidthAndCase(std::string_view utf8);

// The title as the merge compares it: its first kMaxComparedTitleBytes, folded
// as above, then without blanks, ASCII punctuation and symbols, and the common
// CJK and general punctuation (【】《》「」、。・…“” and the like). Letters, digits and CJK
// characters stay. "【高清】Big.Buck_Bunny 2008" and "[高清] big buck bunny　２００８" both give
// "高清bigbuckbunny2008".
std::string TitleKey(std::string_view utf8);

}  // namespace vellox::search
