#pragma once
// Reading a file the user names (a roots file, a site definition, a saved
// page) so that the file cannot hold the program: it is opened without
// blocking, only a regular file (or a link to one) is read, and never more
// than one byte past the caller's bound. Any thread.

#include <cstddef>
#include <string>

namespace vellox::search {

struct RegularFile {
  enum class Failure {
    kNone,
    kCannotOpen,  // missing, not permitted, ...
    kNotRegular,  // a FIFO, a directory, a device, a socket
    kCannotRead,  // opened, then a read failed
  };
  Failure failure = Failure::kNone;
  // kNotRegular: what the path is, "a FIFO, not a regular file", "a directory,
  // not a regular file", "a device, ...", "a socket, ...", or "not a regular file".
  std::string what;
  // The file's first bytes, at most `max_bytes` + 1 of them: a caller sees a
  // file over its bound by its size.
  std::string bytes;

  bool ok() const { return failure == Failure::kNone; }
};

// The bytes of the regular file at `path`. A FIFO or a device that waits for
// a writer is refused at once, never waited on.
RegularFile ReadRegularFile(const std::string& path, std::size_t max_bytes);

}  // namespace vellox::search
