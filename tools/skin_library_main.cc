// vellox-skin-library: the build's writer of the skin library file. An
// installed program's directory cannot be written at run time, so the build
// writes the file with the program's own writer and the install puts it beside
// the program, where start-up finds it and writes nothing.
//
//   vellox-skin-library DIR            writes DIR/SkinH_EL.dll as start-up would
//   vellox-skin-library --style-sheet N  prints the style sheet skin N gives

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/skin_engine.h"

namespace {

constexpr const char* kUsage =
    "usage: vellox-skin-library DIR\n"
    "       vellox-skin-library --style-sheet N\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--style-sheet") {
    char* end = nullptr;
    const long number = std::strtol(argv[2], &end, 10);
    const bool valid = *argv[2] != '\0' && *end == '\0' && number >= 1 &&
                       number <= vellox::platform::kEmbeddedSkinCount;
    if (!valid) return Usage();
    const std::string sheet = vellox::platform::StyleSheetForSkin(static_cast<int>(number));
    std::fwrite(sheet.data(), 1, sheet.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 2 || argv[1][0] == '-') return Usage();
  if (!vellox::platform::EnsureSkinLibraryFile(argv[1])) {
    std::fprintf(stderr, "vellox-skin-library: cannot write %s/%s\n", argv[1],
                 vellox::platform::kSkinLibraryFileName);
    return 1;
  }
  return 0;
}
