#pragma once
// Files that must never be left half-written: the bytes go to a temporary file beside the
// target, are flushed to disk, and the temporary is renamed over the target. A crash at any
// point leaves either the old file or the new one, never a mix.
#include <sys/types.h>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace zorvyn::platform {

struct AtomicWriteOptions {
  // Mode of a newly created file; an existing target keeps its own mode (and, where the process
  // may set it, its owner).
  mode_t new_file_mode = 0600;
  // Name of the temporary beside the target; empty means an owned temporary (platform/owned_temp.h),
  // and abandoned ones of a killed program in that folder are removed first.
  std::string temp_name;
  // fsync the data and the folder. Callers that rewrite a file very often and can afford losing the
  // newest version to a power cut (never a mix: the rename stays atomic) may turn it off.
  bool sync = true;
  // False: the replacement gets new_file_mode even over an existing file (private files whose old
  // copy may have been left readable by others).
  bool keep_existing_mode = true;
};

// Fails with "{strerror} (os error N)"; on failure the target is untouched and the temporary removed.
// The kind tells callers whose texts differ by step which one failed: Os for creating or filling the
// temporary, Commit for the rename onto the target.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options = {});

// Reads a whole file. Fails with "{strerror} (os error N)".
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace zorvyn::platform
