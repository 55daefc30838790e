/*
 * Reads and writes small files with POSIX calls. ReadSmallFile opens without following links or
 * blocking, checks with fstat that the file is regular and within the bound, then reads it into a
 * string. WriteFileWhole writes into a temporary file in the target's folder and renames it over
 * the target.
 */
#include "search/small_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vellox::search {

SmallFileText ReadSmallFile(const std::string& path, std::size_t limit) {
  SmallFileText file;
  // Non-blocking and no link followed: a FIFO or a link put there must not
  // stall or redirect the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as kMissing; any other failure, a link refused by O_NOFOLLOW
    // included, is kRefused.
    file.status =
        errno == ENOENT ? SmallFileText::Status::kMissing : SmallFileText::Status::kRefused;
    return file;
  }
  file.status = SmallFileText::Status::kRefused;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) <= limit) {
    char buffer[8192];
    bool failed = false;
    // The size may have grown since fstat: read one byte past the bound at most.
    while (file.text.size() <= limit) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      file.text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!failed && file.text.size() <= limit) file.status = SmallFileText::Status::kRead;
  }
  ::close(fd);
  // A refused read returns no partial text.
  if (file.status != SmallFileText::Status::kRead) file.text.clear();
  return file;
}

bool WriteFileWhole(const std::string& path, const std::string& text, mode_t mode) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const fs::path target(path);
  if (target.has_parent_path() && !fs::exists(target.parent_path(), ignored)) {
    if (!fs::create_directories(target.parent_path(), ignored)) return false;
    ::chmod(target.parent_path().c_str(), 0700);
  }
  // The temporary file sits in the target's own folder and carries the process id in its name.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool whole = written == text.size();
  // close is checked too, since a write error can surface only there.
  const bool closed = ::close(fd) == 0;
  if (!whole || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vellox::search
