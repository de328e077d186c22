#include "platform/write_back.h"

#include <fcntl.h>

#include <cerrno>

namespace zorvyn::platform {

void WriteBack::wrote(uint64_t end) {
  while (supported_ && end - submitted_ >= window_) {
    const auto start = static_cast<off64_t>(submitted_);
    const auto len = static_cast<off64_t>(window_);
    if (::sync_file_range(fd_, start, len, SYNC_FILE_RANGE_WRITE) != 0) {
      // ESPIPE, EINVAL, ENOSYS: nothing to schedule here; an I/O error will show in the fsync.
      supported_ = errno == EINTR;
      if (!supported_) return;
      continue;
    }
    // The window before this one was handed over a window ago; waiting for it keeps the dirty
    // data bounded and paces the writer to the disk when the disk is the slower side.
    if (submitted_ >= window_) {
      (void)::sync_file_range(
          fd_, start - len, len,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    submitted_ += window_;
  }
}

}  // namespace zorvyn::platform
