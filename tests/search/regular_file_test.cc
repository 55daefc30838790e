// The one reader of files the user names: a regular file is read up to one
// byte past the bound, anything else refused at once, a FIFO never waited on.

#include "search/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vellox::search {
namespace {

using Failure = RegularFile::Failure;

// Gives each test its own scratch folder, named by process id and test name, so parallel runs and
// tests never see each other's files; the destructor removes it whole.
class RegularFileTest : public ::testing::Test {
 protected:
  RegularFileTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("vellox-regular-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~RegularFileTest() override { std::filesystem::remove_all(dir_); }

  // Writes the bytes verbatim in binary mode; the temporary stream closes at the end of the
  // statement, so the file is complete before the path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path dir_;
};

// big is 307200 bytes (19200 copies of the 16-byte pattern): with a 65536 bound the read keeps
// 65537 bytes, and with a 1048576 bound it keeps the whole file.
TEST_F(RegularFileTest, ReadsAtMostOneBytePastTheBound) {
  const std::string pattern = "0123456789abcdef";
  std::string big;
  while (big.size() < 300 * 1024) big += pattern;
  // clang-format off
  struct Case {
    std::string bytes;
    size_t max_bytes;
    size_t expected;
    const char* why;
  } cases[] = {
      {"", 100, 0, "an empty file"},
      {"abc", 100, 3, "a small file whole"},
      {std::string(100, 'x'), 100, 100, "exactly the bound"},
      {std::string(101, 'x'), 100, 101, "one past: the caller sees it is too large"},
      {big, 1 << 20, big.size(), "larger than the first read, under the bound"},
      {big, 64 * 1024, 64 * 1024 + 1, "far over the bound: one byte past it"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RegularFile file = ReadRegularFile(Write("file", c.bytes), c.max_bytes);
    ASSERT_TRUE(file.ok());
    // substr clamps to the string's length, so an expected count equal to the size compares the
    // whole input.
    EXPECT_EQ(file.bytes, c.bytes.substr(0, c.expected));
  }
}

// Opening a FIFO for reading blocks until a writer appears, so the FIFO case only finishes if the
// file is refused without waiting.
TEST_F(RegularFileTest, RefusesWhatIsNoRegularFileAtOnce) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = Write("target", "through the link");
  const std::string link = (dir_ / "link").string();
  std::filesystem::create_symlink(target, link);
  // clang-format off
  struct Case {
    std::string path;
    Failure failure;
    std::string what;
    const char* why;
  } cases[] = {
      {fifo, Failure::kNotRegular, "a FIFO, not a regular file", "no writer is waited for"},
      {dir_.string(), Failure::kNotRegular, "a directory, not a regular file", "a folder"},
      {"/dev/zero", Failure::kNotRegular, "a device, not a regular file", "an endless device"},
      {(dir_ / "none").string(), Failure::kCannotOpen, "", "a missing file"},
      {link, Failure::kNone, "", "a link to a file is followed"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RegularFile file = ReadRegularFile(c.path, 1024);
    // what is the text meant for the user; it stays empty for a missing file and on success.
    EXPECT_EQ(file.failure, c.failure);
    EXPECT_EQ(file.what, c.what);
    if (!file.ok()) {
      EXPECT_EQ(file.bytes, "");
    }
  }
  // The link case above checks only the failure code; this checks that the target's bytes are read
  // through the link.
  EXPECT_EQ(ReadRegularFile(link, 1024).bytes, "through the link");
}

}  // namespace
}  // namespace vellox::search
