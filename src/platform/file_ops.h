#pragma once
// File operations that the portable library cannot express safely: creating a file only where
// nothing exists, renaming without replacing, reading only regular files (a FIFO or a device never
// blocks or floods the caller) and fast folder listings with the entry kind from readdir.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvyn::platform {

// Failures are ErrorKind::Os, worded "{strerror} (os error N)".

// Writes `bytes` to a temporary beside `target`, fsyncs it and moves it to `target` only if
// nothing exists there (EEXIST otherwise). A reader never sees a partial file.
Result<void> write_file_new(const std::filesystem::path& target, std::string_view bytes,
                            unsigned mode = 0600);

enum class ReadOutcome { Ok, NotRegular, TooLarge };

// Reads a regular file whole into `out` (reusing its capacity), never following a final
// symbolic link and never blocking on a FIFO. A file larger than `max_bytes` gives TooLarge.
Result<ReadOutcome> read_regular_file(const std::filesystem::path& path, size_t max_bytes, std::string& out);

enum class EntryKind : uint8_t { File, Directory, Symlink, Other };

struct DirEntry {
  std::string name;  // raw bytes as the file system holds them
  EntryKind kind;
};

// Lists `dir` without "." and "..", in readdir order; the kind comes from d_type, with an lstat
// only where the file system does not report it. False when the folder cannot be opened.
bool list_dir(const std::filesystem::path& dir, std::vector<DirEntry>& out);

// (device, inode) of a folder, for loop detection across bind mounts.
std::optional<std::pair<uint64_t, uint64_t>> dir_identity(const std::filesystem::path& dir);

// Whether anything exists at `path` (a dangling link counts; errors count as absent).
bool exists_no_follow(const std::filesystem::path& path);

}  // namespace zorvyn::platform
