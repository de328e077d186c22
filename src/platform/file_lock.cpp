/*
 * Takes an exclusive flock on a lock file and ties it to a movable object that closes the
 * descriptor when destroyed. acquire waits for the lock, while try_acquire returns an empty
 * optional if another holder has it. The file itself stays on disk after release.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/text.h"

namespace zorvyn::platform {

namespace {

// The descriptor holding the lock, -1 when `wait` is false and another holder has it.
Result<int> lock_file(const std::filesystem::path& lock_path, bool wait) {
  // Without O_CLOEXEC a program started by exec could inherit the descriptor and keep the lock
  // held after ours is closed.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(util::os_error_text(errno));
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK && !wait) return -1;
    return fail(util::os_error_text(err));
  }
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_path) {
  auto fd = lock_file(lock_path, true);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& lock_path) {
  auto fd = lock_file(lock_path, false);
  if (!fd) return std::unexpected(fd.error());
  if (*fd < 0) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}

}  // namespace zorvyn::platform
