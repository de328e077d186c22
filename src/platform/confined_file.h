#pragma once
// Reads a file strictly inside a folder: the relative path may not leave the folder, and no
// component (the last one included) may be a symbolic link. Only regular files are read, and
// never more than a limit, so a FIFO, a device or a growing file cannot hang or flood the caller.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvyn::platform {

struct ConfinedRead {
  enum class Kind {
    File,      // `bytes` holds the content
    Absent,    // missing, a directory, or not a regular file
    Symlink,   // a component is a symbolic link
    Outside,   // the path leads out of the folder
    TooLarge,  // more than the limit; `size` is the size seen
    Error,     // `error` holds the errno
  };
  Kind kind = Kind::Absent;
  std::string bytes;
  std::uint64_t size = 0;
  int error = 0;
};

ConfinedRead read_file_beneath(const std::string& folder, const std::string& relative, std::size_t max_bytes);

}  // namespace zorvyn::platform
