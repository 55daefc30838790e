#include "search/title_fold.h"

#include <cstdint>

namespace vellox::search {
namespace {

// One decoded character: its code point and its length in bytes. A byte that
// starts no valid UTF-8 sequence (a stray continuation byte, an overlong form,
// a surrogate, a cut sequence) is a character of its own with code point -1.
struct Decoded {
  int32_t code_point;
  int length;
};

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

Decoded DecodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  int length = 0;
  int32_t cp = 0;
  int32_t smallest = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, smallest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, smallest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, smallest = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() - i < static_cast<size_t>(length)) return {-1, 1};
  for (int k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, length};
}

bool IsAsciiAlnum(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The folded code point of `c`, or `c` itself.
int32_t FoldCodePoint(int32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  if (c == 0x3000) c = ' ';
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  return c;
}

// Blanks, punctuation and symbols that a title key leaves out; `c` is folded.
bool IsKeyNoise(int32_t c) {
  if (c < 0x80) return !IsAsciiAlnum(c);
  if (c <= 0xBF) {
    // Latin-1 punctuation and signs, but not the letters and numbers there:
    // ª ² ³ µ ¹ º ¼ ½ ¾.
    switch (c) {
      case 0xAA:
      case 0xB2:
      case 0xB3:
      case 0xB5:
      case 0xB9:
      case 0xBA:
      case 0xBC:
      case 0xBD:
      case 0xBE: return false;
      default: return true;
    }
  }
  if (c == 0xD7 || c == 0xF7) return true;      // × ÷
  if (c >= 0x2000 && c <= 0x206F) return true;  // general punctuation: – — ‘ ’ “ ” … ‧
  if (c >= 0x3000 && c <= 0x303F) {
    // CJK punctuation: 、。〈〉《》「」『』【】〔〕〖〗〜 ...; the iteration marks
    // and ideographic numbers there (々 〆 〇 〡..〩) are letters.
    return c <= 0x3004 || (c >= 0x3008 && c <= 0x3020) || c == 0x3030 || c >= 0x303D;
  }
  if (c == 0x30FB) return true;                 // katakana middle dot ・
  if (c >= 0xFE10 && c <= 0xFE1F) return true;  // vertical forms
  if (c >= 0xFE30 && c <= 0xFE6F) return true;  // CJK compatibility and small forms
  if (c >= 0xFF5F && c <= 0xFF65) return true;  // ｟｠｡｢｣､･
  if (c >= 0xFFE0 && c <= 0xFFEE) return true;  // full-width signs ￥ ￡ ...
  return false;
}

void AppendCodePoint(int32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Walks `utf8` character by character, folding each; `keep` decides on the
// folded code point whether it goes into `out`. Invalid bytes are kept as
// they are.
template <typename Keep>
void AppendFoldedIf(std::string_view utf8, std::string& out, Keep keep) {
  out.reserve(out.size() + utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      // ASCII, the common case: no decoding.
      const char c = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : utf8[i];
      if (keep(c)) out.push_back(c);
      ++i;
      continue;
    }
    const Decoded d = DecodeAt(utf8, i);
    if (d.code_point < 0) {
      out.push_back(utf8[i]);
    } else {
      const int32_t folded = FoldCodePoint(d.code_point);
      if (keep(folded)) {
        if (folded == d.code_point) {
          out.append(utf8.substr(i, static_cast<size_t>(d.length)));
        } else {
          AppendCodePoint(folded, out);
        }
      }
    }
    i += static_cast<size_t>(d.length);
  }
}

}  // namespace

void AppendFolded(std::string_view utf8, std::string& out) {
  AppendFoldedIf(utf8, out, [](int32_t) { return true; });
}

std::string FoldWidthAndCase(std::string_view utf8) {
  std::string out;
  AppendFolded(utf8, out);
  return out;
}

std::string TitleKey(std::string_view utf8) {
  std::string out;
  AppendFoldedIf(utf8, out, [](int32_t c) { return !IsKeyNoise(c); });
  return out;
}

}  // namespace vellox::search
