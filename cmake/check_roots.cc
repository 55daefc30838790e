// Configure-time check of the roots file that the build embeds: the same
// parser the program runs on it. Prints "FILE:LINE: what is wrong" and fails
// when the file is not a valid roots file.
#include <iostream>
#include <string>

#include "search/site_roots.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vellox::search::SiteRoots roots;
  std::string error;
  if (!vellox::search::LoadRootsFile(argv[1], roots, error)) {
    std::cout << error << "\n";
    return 1;
  }
  return 0;
}
