// Configure-time check of the roots file that the build embeds: the same
// parser the program runs on it. Prints "FILE:LINE: what is wrong" and fails
// when the file is not a valid roots file.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "search/site_roots.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::cout << argv[1] << ": cannot be read\n";
    return 1;
  }
  vellox::search::SiteRoots roots;
  std::string error;
  if (!vellox::search::ParseRoots(content, argv[1], roots, error)) {
    std::cout << error << "\n";
    return 1;
  }
  return 0;
}
