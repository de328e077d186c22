#pragma once
// Files only the user may read (the audit log, the account token): created 0600, never through a
// symbolic link, each write one system call so that concurrent appenders never mix their lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::platform {

// What identifies one state of a file cheaply: a cached fact about the file (such as its line count)
// stays valid while these are unchanged.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Appends `bytes` with one O_APPEND write (creating the file 0600, O_NOFOLLOW) and answers the
// file's identity right after that write. Errors: "{strerror} (os error N)"; `open_failed` tells
// whether the open or the write failed.
Result<FileIdentity> append_private_file(const std::filesystem::path& path, std::string_view bytes,
                                         bool* open_failed = nullptr);

// The identity of the file at `path` (links not followed); nullopt when nothing is there.
Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path);

// The bytes of `path` from `offset` to its end, and the identity of the file they were read from.
struct FileTail {
  std::string bytes;
  FileIdentity identity;
};
// At most `max_bytes` are read.
Result<FileTail> read_file_from(const std::filesystem::path& path, std::uint64_t offset,
                                std::uint64_t max_bytes = UINT64_MAX);

// Replaces `path` by its own bytes from `offset` on: copied in the kernel (copy_file_range) to
// `temp_name` beside it, then renamed over it; the file's mode is kept. Not fsynced: for files
// rewritten so often that a lost newest version after a power cut is the better bargain.
// Errors: "{strerror} (os error N)"; on failure `path` is untouched.
Result<FileIdentity> replace_with_tail(const std::filesystem::path& path, std::uint64_t offset,
                                       const std::string& temp_name);

// Replaces the content of `path` in place: O_CREAT|O_TRUNC|O_NOFOLLOW, mode 0600 (also enforced on
// an existing file). Errors: "{strerror} (os error N)".
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Removes `path`; a missing file is no error. Errors: "{strerror} (os error N)".
Result<void> remove_file_if_exists(const std::filesystem::path& path);

}  // namespace zorvyn::platform
