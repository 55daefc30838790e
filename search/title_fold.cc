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

// The ASCII byte that the three bytes at `p` fold to: U+FF01..U+FF5E (EF BC 81
// .. EF BD 9E) and U+3000 (E3 80 80); 0 for any other three bytes.
char FoldedThreeBytes(const unsigned char* p) {
  if (p[0] == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? ' ' : 0;
  if (p[0] != 0xEF || (p[2] & 0xC0) != 0x80) return 0;
  if (p[1] == 0xBC && p[2] >= 0x81) return static_cast<char>(p[2] - 0x81 + 0x21);
  if (p[1] == 0xBD && p[2] <= 0x9E) return static_cast<char>(p[2] - 0x80 + 0x60);
  return 0;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view Utf8Prefix(std::string_view utf8, size_t max) {
  if (utf8.size() <= max) return utf8;
  if (!IsContinuation(static_cast<unsigned char>(utf8[max]))) return utf8.substr(0, max);
  // Back to the byte that starts the character the cut falls into: at most
  // three bytes, as no character is longer than four.
  size_t start = max;
  while (start > 0 && max - start < 3 && IsContinuation(static_cast<unsigned char>(utf8[start]))) {
    --start;
  }
  const auto lead = static_cast<unsigned char>(utf8[start]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Stray continuation bytes with no lead byte before them: cut where asked.
  return utf8.substr(0, start + length > max ? start : max);
}

void AppendFolded(std::string_view utf8, std::string& out) {
  // Folding only ever shortens: the characters that change become ASCII. All
  // other bytes, valid UTF-8 or not, are copied as they are.
  const size_t base = out.size();
  out.resize(base + utf8.size());
  char* const first = out.data() + base;
  char* w = first;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    if (*p < 0x80) {
      *w++ = LowerAscii(static_cast<char>(*p++));
    } else if (char c; end - p >= 3 && (c = FoldedThreeBytes(p)) != 0) {
      *w++ = LowerAscii(c);
      p += 3;
    } else {
      *w++ = static_cast<char>(*p++);
    }
  }
  out.resize(base + static_cast<size_t>(w - first));
}

std::string FoldWidthAndCase(std::string_view utf8) {
  std::string out;
  AppendFolded(utf8, out);
  return out;
}

std::string TitleKey(std::string_view title) {
  const std::string_view utf8 = Utf8Prefix(title, kMaxComparedTitleBytes);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Decoded d = DecodeAt(utf8, i);
    if (d.code_point < 0) {
      out.push_back(utf8[i]);  // no UTF-8: kept as it is
    } else if (const int32_t folded = FoldCodePoint(d.code_point); !IsKeyNoise(folded)) {
      if (folded == d.code_point) {
        out.append(utf8.substr(i, static_cast<size_t>(d.length)));
      } else {
        out.push_back(static_cast<char>(folded));  // what folding changes becomes ASCII
      }
    }
    i += static_cast<size_t>(d.length);
  }
  return out;
}

}  // namespace vellox::search
