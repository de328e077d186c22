#pragma once
// Listing local folders and describing single local items for the file browser. Blocking
// file-system work: call from a blocking worker, never from an event loop. Thread-safe, no state.
#include <optional>
#include <string>
#include <vector>

#include "transfer/dir_entry.h"
#include "util/result.h"

namespace zorvyn::transfer {

// Lists one folder: `path` trimmed and "~"-expanded (none, or blank: the home folder), then
// resolved to its canonical form. Entries are described without following links, except that a
// link to a folder counts as a folder; sorted into listing order.
// Fails with "path does not exist: {}", "path is not a directory: {}",
// "failed to read directory {}: {}".
Result<TransferDirSnapshot> transfer_list_local_dir(const std::optional<std::string>& path);

// One entry per element, in order, described following links (isSymlink from the item itself).
// The first element that cannot be read fails the whole call: "Cannot stat {element}: {error}".
Result<std::vector<TransferDirEntry>> transfer_stat_items(const std::vector<std::string>& paths);

}  // namespace zorvyn::transfer
