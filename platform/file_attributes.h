#pragma once
// The file-system steps of start-up: the program's own directory, whether a
// file exists, writing a new file, and the hidden attribute. Plain functions,
// safe on any thread; failures answer false or an empty path, never throw.

#include <filesystem>
#include <string_view>

namespace vellox::platform {

// The directory that holds the running executable; empty when it cannot be read.
std::filesystem::path ProgramDirectory();

// Whether anything is at `path`: a file, a directory, a symbolic link (even one
// that leads nowhere: it is not followed).
bool FileExists(const std::filesystem::path& path);

// Creates `path`, which must not exist yet (a symbolic link there counts: it is
// never followed), and writes `bytes`; false when the file cannot be created or
// written completely, in which case no partial file is left behind.
bool CreateNewFile(const std::filesystem::path& path, std::string_view bytes);

// Marks the file hidden and nothing else where the file system keeps such an
// attribute. Linux file systems have none: there this does nothing and answers
// false.
bool SetFileHidden(const std::filesystem::path& path);

}  // namespace vellox::platform
