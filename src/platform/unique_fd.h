#pragma once
// Platform-internal helpers for code that holds file descriptors: an owner that closes, the one
// error form of OS failures, and a bounded read loop.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/fd_write.h"
#include "util/result.h"

namespace zorvyn::platform {

class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// "{strerror} (os error N)" as a failed Result.
std::unexpected<Error> os_fail(int err);

// Writes every byte (retrying short writes and EINTR); returns 0 or the errno of the failure.
using util::write_all;

// Makes a rename into `target`'s folder durable (fsyncs the folder; best effort, as the data
// itself was synced before the rename).
void sync_parent_dir(const std::filesystem::path& target);

// Appends what `fd` yields until its end or until `out` holds `max_bytes` bytes.
Result<void> read_up_to(int fd, uint64_t max_bytes, std::string& out);

}  // namespace zorvyn::platform
