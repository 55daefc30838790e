#include "text/literal_gap_matcher.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellox::text {
namespace {

constexpr size_t kNone = std::string_view::npos;
// More gaps than any site pattern has; the recursion goes one level per gap.
constexpr size_t kMaxGaps = 32;
// Under case folding RE2 also matches these to "k" and "s": the Kelvin sign
// U+212A and the long s U+017F. No other ASCII letter has a partner.
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool IsRepetition(std::string_view pattern, size_t at) {
  return at < pattern.size() && std::string_view("*+?{").find(pattern[at]) != kNone;
}

unsigned char Byte(std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]); }

bool IsContinuation(std::string_view s, size_t at) {
  return at < s.size() && (Byte(s, at) & 0xC0) == 0x80;
}

// Bytes of the character at `at` as RE2's "." reads UTF-8: ASCII, or a lead
// byte C2-DF, E0-EF or F0-F4 with one, two or three continuation bytes
// (overlong three- and four-byte forms and surrogates included). 0 where RE2
// sees no character.
inline size_t Re2CharLength(std::string_view s, size_t at) {
  const unsigned char lead = Byte(s, at);
  size_t length = lead < 0x80   ? 1
                  : lead < 0xC2 ? 0
                  : lead < 0xE0 ? 2
                  : lead < 0xF0 ? 3
                  : lead < 0xF5 ? 4
                                : 0;
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(s, at + k)) return 0;
  }
  return length;
}

bool EightAsciiBytes(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// The code point of the strictly well-formed UTF-8 character at `at` and its
// length, or length 0.
std::pair<char32_t, size_t> DecodeStrict(std::string_view s, size_t at) {
  const unsigned char lead = Byte(s, at);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return {0, 0};
  }
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(s, at + k)) return {0, 0};
    code = code << 6 | (Byte(s, at + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {0, 0};
  }
  return {code, length};
}

// Characters RE2's case folding maps to nothing but themselves: CJK text, kana
// and the CJK, general and full-width punctuation and digits around it.
bool IsCaseless(char32_t code) {
  return (code >= 0x2000 && code <= 0x206F) || (code >= 0x3000 && code <= 0x30FF) ||
         (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) ||
         (code >= 0xFF01 && code <= 0xFF20) || (code >= 0xFF3B && code <= 0xFF40) ||
         (code >= 0xFF5B && code <= 0xFF65);
}

}  // namespace

bool IsRe2Readable(std::string_view s) {
  const size_t size = s.size();
  size_t at = 0;
  while (at < size) {
    // Runs of ASCII, sixteen or eight bytes at a time, are the bulk of a page.
#if defined(__SSE2__)
    if (at + 16 <= size) {
      const int high =
          _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)));
      if (high == 0) {
        at += 16;
        continue;
      }
      at += static_cast<size_t>(__builtin_ctz(high));  // to the first byte of 0x80 or more
    }
#endif
    if (at + 8 <= size && EightAsciiBytes(s.data() + at)) {
      at += 8;
      continue;
    }
    // Then character by character to the end of the text around it.
    do {
      const size_t length = Re2CharLength(s, at);
      if (length == 0) return false;
      at += length;
    } while (at < size && Byte(s, at) >= 0x80);
  }
  return true;
}

std::optional<LiteralGapPattern> LiteralGapPattern::Parse(std::string_view pattern,
                                                          bool case_sensitive) {
  LiteralGapPattern parsed;
  parsed.fold_ = !case_sensitive;
  parsed.literals_.emplace_back();
  for (size_t at = 0; at < pattern.size();) {
    const std::string_view rest = pattern.substr(at);
    const bool group = rest.starts_with("(.*?)");
    if (group || rest.starts_with(".*?")) {
      at += group ? 5 : 3;
      if (IsRepetition(pattern, at) || parsed.gaps_.size() == kMaxGaps) return std::nullopt;
      parsed.gaps_.push_back({group ? ++parsed.group_count_ : 0});
      parsed.literals_.emplace_back();
      continue;
    }
    const char c = pattern[at];
    if (c == '\\') {
      if (at + 1 >= pattern.size()) return std::nullopt;
      const char escaped = pattern[at + 1];
      static constexpr std::string_view kControls = "n\nr\rt\tf\fv\v";
      if (const size_t control = kControls.find(escaped); control != kNone && control % 2 == 0) {
        parsed.AddLiteralByte(kControls[control + 1]);
      } else if (Byte(pattern, at + 1) < 0x80 && !std::isalnum(Byte(pattern, at + 1))) {
        parsed.AddLiteralByte(escaped);  // escaped punctuation stands for itself
      } else {
        return std::nullopt;  // classes, anchors, back references, \Q, \x, ...
      }
      at += 2;
    } else if (c == '\0' || std::string_view(".*+?()[]{}|^$").find(c) != kNone) {
      return std::nullopt;
    } else {
      const auto [code, length] = DecodeStrict(pattern, at);
      if (length == 0) return std::nullopt;  // RE2 rejects such a pattern itself
      if (length > 1 && parsed.fold_ && !IsCaseless(code)) return std::nullopt;
      for (size_t k = 0; k < length; ++k) parsed.AddLiteralByte(pattern[at + k]);
      at += length;
    }
    if (IsRepetition(pattern, at)) return std::nullopt;
  }
  parsed.FinishLiterals();
  return parsed;
}

void LiteralGapPattern::AddLiteralByte(char byte) {
  literals_.back().bytes.push_back(fold_ ? FoldAscii(byte) : byte);
}

void ByteSet::Add(char byte) {
  if (Has(byte)) return;
  has_[static_cast<unsigned char>(byte)] = true;
  bytes_[count_++] = byte;  // at most three forms of a first byte and the line feed
  for (int row = 0; row < 4; ++row) {
    std::fill_n(rows_.begin() + 16 * row, 16, bytes_[row < count_ ? row : 0]);
  }
}

size_t ByteSet::FindIn(std::string_view subject, size_t at) const {
  const size_t size = subject.size();
#if defined(__SSE2__)
  if (count_ > 0) {
    __m128i wanted[4];
    for (int row = 0; row < 4; ++row) {
      wanted[row] = _mm_load_si128(reinterpret_cast<const __m128i*>(rows_.data() + 16 * row));
    }
    for (; at + 16 <= size; at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subject.data() + at));
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, wanted[0]), _mm_cmpeq_epi8(chunk, wanted[1])),
          _mm_or_si128(_mm_cmpeq_epi8(chunk, wanted[2]), _mm_cmpeq_epi8(chunk, wanted[3])));
      if (const int mask = _mm_movemask_epi8(hits))
        return at + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (at < size && !Has(subject[at])) ++at;
  return at;
}

void LiteralGapPattern::FinishLiterals() {
  // The subject bytes that may stand for literal byte `c`, first or alone.
  auto variants = [this](char c) {
    std::string forms(1, c);
    if (!fold_) return forms;
    if (c >= 'a' && c <= 'z') forms += static_cast<char>(c & ~0x20);
    if (c == 'k') forms += kKelvinSign[0];
    if (c == 's') forms += kLongS[0];
    return forms;
  };
  for (Literal& literal : literals_) {
    const std::string& bytes = literal.bytes;
    if (bytes.empty()) continue;
    for (const char c : bytes) {
      literal.fold_mask += fold_ && c >= 'a' && c <= 'z' ? '\x20' : '\0';
      literal.has_partners |= fold_ && (c == 'k' || c == 's');
    }
    for (const char form : variants(bytes[0])) {
      literal.first.Add(form);
      literal.line_stop.Add(form);
    }
    literal.line_stop.Add('\n');
    if (bytes.size() == 1) {
      literal.second.fill(true);
      continue;
    }
    for (const char form : variants(bytes[1])) {
      literal.second[static_cast<unsigned char>(form)] = true;
    }
    // The second byte of a Kelvin sign or a long s standing for the first.
    if (fold_ && bytes[0] == 'k') literal.second[static_cast<unsigned char>(kKelvinSign[1])] = true;
    if (fold_ && bytes[0] == 's') literal.second[static_cast<unsigned char>(kLongS[1])] = true;
  }
}

size_t LiteralGapPattern::MatchLiteral(const Literal& literal, std::string_view subject,
                                       size_t at) const {
  const std::string_view bytes = literal.bytes;
  const size_t length = bytes.size();
  // The common case first: the subject holds the literal in ASCII case forms,
  // compared eight bytes at a time.
  if (subject.size() - at >= length) {
    const char* text = subject.data() + at;
    const char* mask = literal.fold_mask.data();
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t word, fold, want;
      std::memcpy(&word, text + i, 8);
      std::memcpy(&fold, mask + i, 8);
      std::memcpy(&want, bytes.data() + i, 8);
      if ((word | fold) != want) break;
    }
    if (i + 8 > length) {
      while (i < length && (text[i] | mask[i]) == bytes[i]) ++i;
      if (i == length) return length;
    }
  }
  if (!literal.has_partners) return kNone;
  // A Kelvin sign or a long s may stand for a "k" or an "s".
  size_t end = at;
  for (const char c : bytes) {
    if (end < subject.size() && FoldAscii(subject[end]) == c) {
      ++end;
    } else if (c == 'k' && subject.substr(end).starts_with(kKelvinSign)) {
      end += kKelvinSign.size();
    } else if (c == 's' && subject.substr(end).starts_with(kLongS)) {
      end += kLongS.size();
    } else {
      return kNone;
    }
  }
  return end - at;
}

LiteralGapSearch::LiteralGapSearch(const LiteralGapPattern& pattern, std::string_view subject,
                                   bool readable, size_t budget)
    : pattern_(pattern),
      subject_(subject),
      readable_(readable),
      // Plenty for any real page (about one to three times its size); an
      // input that needs more goes to RE2, which is linear on its own.
      budget_(budget ? budget : 8 * subject.size() + 65536),
      dead_(pattern.gaps_.size()) {}

size_t LiteralGapSearch::NextPlace(const LiteralGapPattern::Literal& literal, size_t at,
                                   bool stop_at_line_feed) {
  const ByteSet& stop = stop_at_line_feed ? literal.line_stop : literal.first;
  const size_t size = subject_.size();
  const size_t from = at;
  for (;; ++at) {
    at = stop.FindIn(subject_, at);
    // At the last byte or beyond it, MatchLiteral has the last word.
    if (at + 1 >= size) break;
    if (stop_at_line_feed && subject_[at] == '\n') break;
    if (literal.second[Byte(subject_, at + 1)]) break;
  }
  steps_ += at - from + 1;
  return std::min(at, size);
}

size_t LiteralGapSearch::CharLength(size_t at) const {
  return at < subject_.size() ? Re2CharLength(subject_, at) : 1;
}

LiteralGapSearch::Result LiteralGapSearch::Find(size_t from, RegexSpan* spans) {
  if (!readable_ || OverBudget()) return Result::kGaveUp;
  const LiteralGapPattern::Literal& lead = pattern_.literals_.front();
  const size_t size = subject_.size();
  for (size_t start = from;;) {
    if (!lead.bytes.empty()) {
      start = NextPlace(lead, start, false);
      if (start >= size) return OverBudget() ? Result::kGaveUp : Result::kNoMatch;
    } else {
      ++steps_;
    }
    if (OverBudget()) return Result::kGaveUp;
    const size_t length = pattern_.MatchLiteral(lead, subject_, start);
    if (length != kNone) {
      const size_t after = start + length;
      const size_t end = pattern_.gaps_.empty() ? after : MatchFromGap(0, after, spans);
      if (OverBudget()) return Result::kGaveUp;
      if (end != kNone) {
        spans[0] = {start, end};
        return Result::kMatch;
      }
    }
    if (start >= size) return Result::kNoMatch;
    start += lead.bytes.empty() ? CharLength(start) : 1;
  }
}

// A lazy gap takes the shortest stretch after which the rest of the pattern
// matches, and never a line feed: try the literal after it at each place from
// `at` on, nearest first, up to the end of the line. When none leads to a
// match, no later start on that line can either (its places are a subset), so
// the stretch is remembered as dead for this gap.
size_t LiteralGapSearch::MatchFromGap(size_t gap, size_t at, RegexSpan* spans) {
  Stretch& dead = dead_[gap];
  if (dead.begin <= at && at <= dead.end) return kNone;
  const LiteralGapPattern::Literal& literal = pattern_.literals_[gap + 1];
  const bool last = gap + 1 == pattern_.gaps_.size();
  const size_t size = subject_.size();
  size_t place = at;
  for (;;) {
    if (!literal.bytes.empty()) place = NextPlace(literal, place, true);
    if (++steps_ > budget_) return kNone;
    const size_t length = pattern_.MatchLiteral(literal, subject_, place);
    if (length != kNone) {
      const size_t after = place + length;
      const size_t end = last ? after : MatchFromGap(gap + 1, after, spans);
      if (OverBudget()) return kNone;
      if (end != kNone) {
        if (const int group = pattern_.gaps_[gap].group) spans[group] = {at, place};
        return end;
      }
    }
    if (place >= size || subject_[place] == '\n') break;
    place += literal.bytes.empty() ? CharLength(place) : 1;
  }
  dead = {at, place};
  return kNone;
}

}  // namespace vellox::text
