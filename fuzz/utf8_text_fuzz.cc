// The UTF-8 text primitives over arbitrary text and positions. The input is
// "text \0 what \0 to", then four bytes of positions and counts; the results
// must stay inside the text and keep their documented shape, and a cut of
// well-formed text never splits a character.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8_text.h"

namespace text = vellox::text;

namespace {

// Aborts on a failed check, so the fuzzer records the input that broke the rule.
void Check(bool ok) {
  if (!ok) abort();
}

// Text counts as well-formed when PageText leaves it unchanged.
bool WellFormed(const std::string& s) { return text::PageText(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024 || size < 4) return 0;
  // Both are signed, so negative positions and counts reach the primitives too.
  const int8_t start = static_cast<int8_t>(data[0]);
  const int8_t count = static_cast<int8_t>(data[1]);
  // The byte is shifted left by 0 to 55 bits and ORed with itself: 3 with a shift of 2 gives 12 |
  // 3 = 15. At most 255 << 55 stays below 2^63, so the number and its negation never overflow.
  const int64_t number = static_cast<int64_t>(data[2]) << (data[3] % 56) | data[2];
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string_view parts[3];
  // Parts past the last zero byte stay empty, and anything after the third zero is dropped.
  for (auto& part : parts) {
    const size_t zero = rest.find('\0');
    part = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  }
  const std::string t(parts[0]), what(parts[1]), to(parts[2]);
  const int t_size = static_cast<int>(t.size());

  for (int found : {text::Find(t, what, start), text::FindIgnoreCase(t, what, start)}) {
    // Positions are 1-based with -1 for none. An empty `what` may be found just past the end, at
    // t_size + 1.
    Check(found == -1 || (found >= 1 && found <= t_size + 1));
    if (found != -1) Check(found + static_cast<int>(what.size()) <= t_size + 1);
  }
  const std::string cuts[] = {text::Left(t, count), text::Right(t, count),
                              text::Mid(t, start, count), text::MidToEnd(t, start)};
  // A negative count must give an empty Left.
  Check(cuts[0].size() <= static_cast<size_t>(std::max(0, static_cast<int>(count))));
  for (const std::string& cut : cuts) Check(cut.size() <= t.size());
  const bool well_formed = WellFormed(t);
  if (well_formed) {
    for (const std::string& cut : cuts) Check(WellFormed(cut));
  }
  // These results are not checked; the calls only must not crash.
  text::ReplaceAll(t, what, to);
  text::ReplaceAllIgnoreCase(t, what, to);
  if (!what.empty())
    Check(!text::Contains(text::RemoveAll(t, what), what) || text::Contains(t, what));
  for (const std::string& piece : text::Split(t, what)) {
    Check(piece.size() <= t.size());
    if (well_formed && WellFormed(what)) Check(WellFormed(piece));
  }
  const std::string trimmed = text::Trim(t);
  Check(trimmed.size() <= t.size());
  if (well_formed) Check(WellFormed(trimmed));
  Check(text::RemoveBlanks(t).size() <= t.size());
  // Case mapping keeps the byte length.
  Check(text::ToUpper(t).size() == t.size());
  Check(text::ToLower(t).size() == t.size());
  Check(!text::NumberText(number).empty());
  Check(!text::NumberText(-number).empty());
  // A zero count is taken as 1, so the division never gives infinity or NaN.
  Check(!text::NumberText(static_cast<double>(number) / (count == 0 ? 1 : count)).empty());
  return 0;
}
