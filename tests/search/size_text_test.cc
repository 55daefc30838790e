/*
 * Tests SizeInBytes with a table: each text maps either to a byte count or to nullopt. Units run
 * from B to TB in 1024 steps, in any letter case, with ASCII or full-width blanks allowed around
 * the number and unit. Signs, extra text, a missing number or unit, and texts longer than 32 bytes
 * yield nullopt.
 */
#include "search/size_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellox::search {
namespace {

// Units are binary multiples, so "1.5 kb" is expected as 1.5 × 1024 = 1536 bytes.
constexpr double kKB = 1024;
constexpr double kMB = kKB * 1024;
constexpr double kGB = kMB * 1024;
constexpr double kTB = kGB * 1024;

TEST(SizeInBytesTest, SizeTexts) {
  struct Case {
    std::string text;  // UTF-8
    std::optional<double> bytes;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"23.4 GB", 23.4 * kGB, "as the sites write it"},
      {"700MB", 700 * kMB, "no blank"},
      {"1.5 kb", 1.5 * kKB, "lower case"},
      {"2 Tb", 2 * kTB, "mixed case"},
      {"512 B", 512, "bytes"},
      {"0 KB", 0, "nothing"},
      {"  6.8 GB ", 6.8 * kGB, "blanks around"},
      {"\xE3\x80\x80" "3　MB\xE3\x80\x80", 3 * kMB, "full-width blanks around and inside"},
      {"5.  MB", 5 * kMB, "a bare point and several blanks"},
      {".5 GB", 0.5 * kGB, "no integer part"},
      {"未知", std::nullopt, "unknown"},
      {"", std::nullopt, "empty"},
      {"12", std::nullopt, "no unit"},
      {"3 PB", std::nullopt, "a unit not named"},
      {"GB", std::nullopt, "no number"},
      {". GB", std::nullopt, "a point is no number"},
      {"1.2.3 GB", std::nullopt, "two points"},
      {"-1 GB", std::nullopt, "no sign"},
      {"1 GBs", std::nullopt, "more after the unit"},
      {"1 G B", std::nullopt, "a blank inside the unit"},
      {"1 G", std::nullopt, "a unit letter without B"},
      {"大小: 1 GB", std::nullopt, "words before the number"},
      {std::string(28, '0') + "1 KB", kKB, "32 bytes: the longest text read"},
      {std::string(29, '0') + "1 KB", std::nullopt, "33 bytes: no size, whatever it says"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<double> bytes = SizeInBytes(std::string(c.text));
    // ASSERT stops the case on a mismatch, so the dereferences below only run when both sides hold
    // a value.
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value()) << c.text;
    if (c.bytes) {
      // EXPECT_DOUBLE_EQ allows a few units in the last place, because 23.4 × kGB computed here
      // may round differently from the parser's own arithmetic.
      EXPECT_DOUBLE_EQ(*bytes, *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace vellox::search
