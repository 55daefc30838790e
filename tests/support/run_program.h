/*
 * RunProgram points the child's stdout and stderr at two fresh temporary files and waits for the
 * child to end. It then reads both files back through ReadWholeFile and deletes them, so the
 * result holds everything the program wrote. Lines and Fields then split that captured text into
 * lines and tab-separated fields for the assertions.
 */
#pragma once
// Runs a real program with arguments and collects its exit code, stdout and
// stderr, for the command-line tests. Blocks until the program ends.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vellox::testing {

// exit_code stays -1 when the spawn itself fails. Otherwise it holds the exit status, or 128 plus
// the signal number when a signal ended the child.
struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  // mkstemp rewrites the trailing XXXXXX in place, so the templates must be writable arrays; the
  // filled-in paths are read and unlinked after the child ends.
  char out_path[] = "/tmp/vellox-run-out-XXXXXX";
  char err_path[] = "/tmp/vellox-run-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptors 1 and 2 become the temporary files, and its stdin is /dev/null, so a
  // program that reads input sees end of file instead of waiting.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // argv[0] is the program path itself, followed by the arguments and the null entry posix_spawn
  // needs at the end.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ProgramResult result;
  pid_t pid = 0;
  // posix_spawn takes the path as given, with no PATH search, and passes the test's own
  // environment, so variables set with setenv beforehand reach the child.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9, for example, reports 128 + 9 = 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  // The files are read only after the child has exited and this process's copies are closed, so
  // they hold all of its output.
  result.out = ReadWholeFile(out_path);
  result.err = ReadWholeFile(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}

// A program's output as lines, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed, and a last line without one still counts: "a\nb\n" and "a\nb"
  // both give {"a", "b"}.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One TSV line's fields.
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Empty fields are kept: "a\t\tb" gives {"a", "", "b"}, a trailing tab gives a trailing empty
  // field, and an empty line gives one empty field.
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace vellox::testing
