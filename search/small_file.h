#pragma once
// Reading and writing the program's own small files (switches, roots, copied
// definitions): read only when a regular file no larger than a bound, never
// following a link nor waiting on a FIFO; written whole beside the target and
// renamed over it, so a reader sees the old file or the new one, never half.
// Plain functions, any thread.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vellox::search {

struct SmallFileText {
  enum class Status {
    kRead,     // `text` holds the whole file
    kMissing,  // no file there
    kRefused,  // not a regular file, a link, larger than the bound, or unreadable
  };
  Status status = Status::kMissing;
  std::string text;
};

// The file at `path` when it is a regular file of at most `limit` bytes; never
// reads more than one byte past `limit`.
SmallFileText ReadSmallFile(const std::string& path, std::size_t limit);

// Writes `text` to `path` whole: the folder created when missing (0700), a
// temporary file beside it with `mode`, then a rename over `path`. False (and
// `path` untouched) when any step fails.
bool WriteFileWhole(const std::string& path, const std::string& text, mode_t mode = 0644);

}  // namespace vellox::search
