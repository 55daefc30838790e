// What the site definitions cost at start-up: the eight built-in definitions
// parsed and checked (every pattern compiled, RE2 included), alone and with a
// user folder that overrides each of them and adds eight sites more; and one
// definition at a time. The target: all of start-up's loading under 5 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "search/site_definition.h"

namespace vellox::search {
namespace {

void BM_LoadBuiltInDefinitions(benchmark::State& state) {
  for (auto _ : state) {
    DefinitionSet set = LoadDefinitionSet("");
    benchmark::DoNotOptimize(set);
    if (set.sites.size() != 8 || !set.errors.empty()) state.SkipWithError("built-ins failed");
  }
}
BENCHMARK(BM_LoadBuiltInDefinitions)->Unit(benchmark::kMicrosecond);

// A user folder with `state.range(0)` files: the built-ins again (overrides),
// then as many under new ids (added sites).
void BM_LoadWithUserFolder(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "vellox-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto files = BuiltInDefinitionFiles();
  for (int i = 0; i < state.range(0); ++i) {
    const DefinitionFile& file = files[static_cast<size_t>(i) % files.size()];
    std::string text(file.text);
    if (static_cast<size_t>(i) >= files.size()) {
      const size_t id = text.find("\nid: ");
      text.insert(text.find('\n', id + 1), "-copy" + std::to_string(i));
    }
    std::ofstream(folder + "/user" + std::to_string(i) + ".yaml", std::ios::binary) << text;
  }
  for (auto _ : state) {
    DefinitionSet set = LoadDefinitionSet(folder);
    benchmark::DoNotOptimize(set);
    if (!set.errors.empty()) state.SkipWithError(set.errors.front().c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LoadWithUserFolder)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_LoadOneDefinition(benchmark::State& state) {
  const DefinitionFile& file = BuiltInDefinitionFiles()[static_cast<size_t>(state.range(0))];
  state.SetLabel(std::string(file.name));
  for (auto _ : state) {
    LoadedDefinition loaded = LoadDefinition(file.text, file.name);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadOneDefinition)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellox::search

BENCHMARK_MAIN();
