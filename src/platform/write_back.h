#pragma once
// Write-back while a file is still being written. A download that ends in fsync would otherwise
// leave all its data dirty in the page cache until then, and the fsync writes the whole file while
// the caller waits. WriteBack hands each completed window of the file to the disk as soon as it is
// full (sync_file_range) and waits for the window before it, so the disk works alongside the
// network, at most two windows are ever waiting to be written, and the final fsync finds little
// left to do. It only schedules work: fsync is still what makes the data durable, and errors show
// there.
#include <cstdint>

namespace zorvyn::platform {

inline constexpr uint64_t kWriteBackWindow = 8u << 20;

class WriteBack final {
 public:
  explicit WriteBack(int fd, uint64_t window = kWriteBackWindow) : fd_(fd), window_(window ? window : 1) {}
  // The file (written from its start, in order) now holds `end` bytes.
  void wrote(uint64_t end);

 private:
  int fd_;
  uint64_t window_;
  uint64_t submitted_ = 0;  // bytes handed to the disk so far, whole windows
  bool supported_ = true;   // false once the file system refused
};

}  // namespace zorvyn::platform
