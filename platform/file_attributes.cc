/*
 * Start-up file helpers built on std::filesystem and POSIX calls, which report failure as false or
 * an empty path instead of throwing. `CreateNewFile` opens with O_EXCL and O_NOFOLLOW, writes
 * until every byte is out, and unlinks the file on any failure.
 */
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vellox::platform {

std::filesystem::path ProgramDirectory() {
  std::error_code error;
  // /proc/self/exe is the Linux link to the running executable.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as present.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool CreateNewFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried. A write of zero bytes, or any other error, ends the loop as
    // a failure.
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  // A failed close also counts as a failed write.
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool SetFileHidden(const std::filesystem::path&) { return false; }

}  // namespace vellox::platform
