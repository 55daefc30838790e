#include "search/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vellox::search {
namespace {

const char* NotRegular(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO, not a regular file";
    case S_IFDIR: return "a directory, not a regular file";
    case S_IFCHR:
    case S_IFBLK: return "a device, not a regular file";
    case S_IFSOCK: return "a socket, not a regular file";
    default: return "not a regular file";
  }
}

}  // namespace

RegularFile ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  RegularFile file;
  // Opened without blocking, so a FIFO (or a device that waits for a writer)
  // cannot hold the program before fstat sees what the path is. A link is
  // followed: the file it names is checked the same way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.failure = RegularFile::Failure::kCannotOpen;
    return file;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    file.failure = RegularFile::Failure::kCannotOpen;
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    file.failure = RegularFile::Failure::kNotRegular;
    file.what = NotRegular(status.st_mode);
    return file;
  }
  // Never more than one byte past the bound, whatever the file's size says
  // (it may grow while it is read).
  const std::size_t want = max_bytes + 1;
  file.bytes.resize(static_cast<std::size_t>(status.st_size) < want
                        ? static_cast<std::size_t>(status.st_size) + 1
                        : want);
  std::size_t have = 0;
  while (true) {
    if (have == file.bytes.size()) {
      if (have >= want) break;
      file.bytes.resize(std::min(want, have * 2 + 4096));
    }
    const ssize_t got = ::read(fd, file.bytes.data() + have, file.bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      file.bytes.clear();
      file.failure = RegularFile::Failure::kCannotRead;
      return file;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  file.bytes.resize(have);
  return file;
}

}  // namespace vellox::search
