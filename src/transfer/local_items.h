#pragma once
// Item operations of the local file browser: copy, delete, rename, create, permissions.
// Blocking file-system work, no state, thread-safe. Paths and names are prepared as
// local_paths.h says; texts in results and errors are UTF-8 (invalid bytes as U+FFFD).
// Nothing here replaces an existing item by accident: rename and create refuse an existing name,
// and a copied file replaces its target only once it is completely written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::transfer {

// Copies the folder `source` into `target` (created with its parents when missing; an existing
// folder is merged into, files of the same name replaced). Only folders and regular files are
// copied: links, FIFOs, sockets and devices inside are skipped, never followed or opened.
// Refuses a target inside the source ("cannot copy a folder into itself: {source}").
// Stops at the first failure ("failed to create directory {}: {}", "failed to read directory
// {}: {}", "failed to copy file {} -> {}: {}"); what was copied stays.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies a file or folder into `destination_dir` under `dest_name` (blank: the source's name);
// answers the path of the copy.
Result<std::string> transfer_copy_local_item(std::string_view source_path, std::string_view destination_dir,
                                             const std::optional<std::string>& dest_name);

// Removes a file, a link (not what it points to) or a folder with everything in it (links inside
// removed, never entered).
Result<void> transfer_delete_item(std::string_view path);

// Renames within the item's folder; an existing item of the new name is never replaced
// ("rename {path}: File exists (os error 17)"). Answers the new path.
Result<std::string> transfer_rename_item(std::string_view path, std::string_view new_name);

// Create one folder or one empty file in `parent_path`; an existing name fails. Answer the path.
Result<std::string> transfer_create_dir(std::string_view parent_path, std::string_view name);
Result<std::string> transfer_create_file(std::string_view parent_path, std::string_view name);

// chmod with the permission bits of `mode` (links followed).
Result<void> transfer_set_permissions(std::string_view path, uint32_t mode);

}  // namespace zorvyn::transfer
