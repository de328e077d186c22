#pragma once
// Local file-system calls the file browser needs beyond std::filesystem: metadata with
// nanosecond times and modes, folder listing without following links, rename and create that
// refuse an existing name, and bounded reads that never block on FIFOs or devices.
// Every function is safe to call from any thread. Failures carry "{strerror} (os error N)"
// (or the short text named below); callers put the operation and path in front.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace zorvyn::platform {

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  uint64_t size = 0;
  int64_t mtime_sec = 0;    // may be negative (before 1970)
  uint32_t mtime_nsec = 0;  // 0..999,999,999, added to mtime_sec
  uint32_t mode = 0;        // permission and special bits (07777)
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Metadata following links.
Result<FileInfo> stat_path(const std::filesystem::path& path);
// Metadata of the item itself (a link is not followed).
Result<FileInfo> lstat_path(const std::filesystem::path& path);

struct ListedEntry {
  std::string name;          // raw bytes of the name
  FileInfo info;             // the entry itself, links not followed
  bool link_to_dir = false;  // a symbolic link whose target (followed to the end) is a folder
};

// The entries of a folder ("." and ".." left out), in the order the system yields them. Entries
// that vanish between the enumeration and their metadata query are skipped.
Result<std::vector<ListedEntry>> list_directory(const std::filesystem::path& dir);

// Renames, failing with EEXIST when `to` exists (never replaces it).
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// One folder (parents must exist); fails with EEXIST when anything has that name.
Result<void> create_directory(const std::filesystem::path& path);
// An empty file with `mode` (less the umask) from its first moment; fails with EEXIST when anything
// has that name (a link is not followed).
Result<void> create_file_exclusive(const std::filesystem::path& path, uint32_t mode);
// Fails (EACCES, EROFS, ...) when this process may not write the existing file `path`. Files
// replaced through a temporary and a rename need the check: the rename itself asks only the
// folder, and must not override a file its owner made read-only.
Result<void> check_writable(const std::filesystem::path& path);
// chmod; `mode` is masked to 07777.
Result<void> set_mode(const std::filesystem::path& path, uint32_t mode);

// Reads a regular file (links followed), at most `max_bytes` bytes: a caller that allows N bytes
// asks for N + 1 to notice a file that grew past its limit. Anything that is not a regular file
// fails with "not a regular file" before a byte is read, so FIFOs, devices and folders never
// block or stream without end.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace zorvyn::platform
