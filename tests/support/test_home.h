#pragma once
// A folder of the running test's own that stands in for the user's home:
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME point under it, so the
// program under test neither reads nor writes the real user's roots file,
// site definitions or health file. The caller removes the folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vellox::testing {

inline std::filesystem::path MakeTestHome(const std::string& prefix) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + std::to_string(::getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  return dir;
}

}  // namespace vellox::testing
