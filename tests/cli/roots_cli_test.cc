// vellox-search given a roots file that is not a regular file: a FIFO, as
// --roots or as the user's own roots file, is refused at once with exit status
// 2 and a message naming it, rather than waited on for a writer.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace vellox::testing {
namespace {

// Like RunProgram, but a program still running after `limit` is killed and
// reported as such (exit_code -1), so a hang fails the test instead of
// holding the suite. The limit is far above any normal run.
ProgramResult RunOrKill(const std::vector<std::string>& args,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
  char out_path[] = "/tmp/vellox-run-out-XXXXXX";
  char err_path[] = "/tmp/vellox-run-err-XXXXXX";
  const int out_fd = ::mkstemp(out_path);
  const int err_fd = ::mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string program = VELLOX_SEARCH_BINARY;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ProgramResult result;
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == pid) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  result.out = ReadWholeFile(out_path);
  result.err = ReadWholeFile(err_path);
  ::unlink(out_path);
  ::unlink(err_path);
  return result;
}

class RootsCliTest : public ::testing::Test {
 protected:
  RootsCliTest() {
    char pattern[] = "/tmp/vellox-roots-cli-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);  // no site definitions of the user's
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    std::filesystem::create_directories(dir_ / "config" / "vellox");
  }
  ~RootsCliTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(RootsCliTest, AFifoIsRefusedAtOnceAndNamed) {
  const std::string fifo = (dir_ / "roots.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string user_file = (dir_ / "config" / "vellox" / "roots").string();
  ASSERT_EQ(::mkfifo(user_file.c_str(), 0600), 0);
  const std::string cookies = (dir_ / "cookies.sqlite").string();
  // clang-format off
  struct Case {
    std::vector<std::string> args;
    std::string named;
    const char* why;
  } cases[] = {
      {{"--roots", fifo, "--cookies", cookies, "film", "--site", "1", "abc"}, fifo, "--roots FIFO"},
      {{"--cookies", cookies, "film", "--site", "1", "abc"}, user_file, "the user's roots file"},
      {{"--cookies", cookies, "resolve-cloud", "--pro", "http://127.0.0.1:1/x"}, user_file,
       "the user's roots file, resolving"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult result = RunOrKill(c.args);
    ASSERT_NE(result.exit_code, -1) << "still waiting on the FIFO: killed";
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(
                  "vellox-search: roots file '" + c.named + "' is a FIFO, not a regular file\n", 0),
              0u)
        << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(cookies)) << "refused before the cookie store is opened";
}

// A roots file's name reaches the terminal with its control bytes as \xNN.
TEST_F(RootsCliTest, ControlBytesInTheNameAreShownAsHex) {
  const std::string named = (dir_ / "a\x1b[2Jb").string();
  ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
  const ProgramResult result =
      RunOrKill({"--roots", named, "--cookies", (dir_ / "cookies.sqlite").string(), "film",
                 "--site", "1", "abc"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("roots file '" + dir_.string() + "/a\\x1b[2Jb' is a FIFO"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "no raw escape byte";
}

}  // namespace
}  // namespace vellox::testing
