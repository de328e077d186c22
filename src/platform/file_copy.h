#pragma once
// Copying one regular file, the way the file browser and the transfer queue need it: the bytes
// move inside the kernel (copy_file_range, then sendfile, then read/write where those are not
// available), the copy lands under a temporary name beside the target and is renamed over it
// only when complete, so a failed or cancelled copy never leaves a truncated target or damages a
// file that was there. Permission bits and the modification time follow the source.
// Safe to call from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "util/result.h"

namespace zorvyn::platform {

struct CopyOptions {
  // Called after each chunk with the bytes copied so far; returning false cancels the copy,
  // which then fails with the text "CANCELLED".
  std::function<bool(uint64_t copied)> on_progress;
  // Bytes per kernel call, and so the granularity of progress and cancellation.
  uint64_t chunk_bytes = 8u << 20;
};

// Copies `source` (links followed; must be a regular file) to `target`, replacing an existing
// file there that this process may write (a read-only one fails with EACCES). Fails with "{strerror} (os
// error N)", "not a regular file", "CANCELLED" or "source and destination are the same file". Answers the
// number of bytes copied.
Result<uint64_t> copy_file(const std::filesystem::path& source, const std::filesystem::path& target,
                           const CopyOptions& options = {});

}  // namespace zorvyn::platform
