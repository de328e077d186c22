#pragma once
// Exclusive advisory lock on a small lock file beside the file it guards (flock(2)). The desktop
// program and `--mcp` processes share the configuration and the audit log, so writers in different
// processes must take turns; threads of one process take a Mutex first (see the callers) so that only
// one of them waits on the kernel lock at a time.
#include <filesystem>
#include <optional>

#include "util/result.h"

namespace zorvyn::platform {

class FileLock final {
 public:
  // Opens (creating it 0600) and locks `lock_path`, blocking until the lock is granted.
  // Fails with "{strerror} (os error N)"; the folder must exist.
  static Result<FileLock> acquire(const std::filesystem::path& lock_path);
  // The same without waiting: nullopt while another open file holds the lock.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& lock_path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zorvyn::platform
