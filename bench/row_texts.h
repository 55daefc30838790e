#pragma once
// Texts of made-up result rows, shared by the result tools' benchmarks: an
// infohash and a size as sites write them.

#include <cstdio>
#include <random>
#include <string>

namespace vellox::bench {

// 40 random lower-case hex digits.
inline std::string Hex40(std::mt19937& random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 40; ++i) hex.push_back(kDigits[random() % 16]);
  return hex;
}

// "1.37 GB" from 1024 MB up, else "700 MB".
inline std::string SizeText(double mb) {
  char text[32];
  if (mb >= 1024) {
    std::snprintf(text, sizeof text, "%.2f GB", mb / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", mb);
  }
  return text;
}

}  // namespace vellox::bench
