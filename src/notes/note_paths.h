#pragma once
// Note paths and names. A note is named by its path relative to the notes folder ("a/b.md");
// every path from the page passes validate_note_path before anything touches the disk, so a note
// path can never leave the notes folder. The rules follow Windows path parsing textually (both
// "/" and "\" separate; drive and UNC prefixes are refused) so notes stay portable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvyn::notes {

// Errors: "note path must be relative", "path traversal ('..') not allowed",
// "invalid path component: {RootDir|Prefix(...)}", "note files must have a .md extension",
// "note path must not contain NUL characters". Returns the normalised absolute path.
Result<std::filesystem::path> validate_note_path(const std::filesystem::path& notes_dir,
                                                 std::string_view path);

// "/"-separated text of `full` below `notes_dir`; nothing when outside or not valid UTF-8.
std::optional<std::string> relative_note_path(const std::filesystem::path& notes_dir,
                                              const std::filesystem::path& full);

Result<void> validate_note_name(std::string_view name);
Result<void> validate_folder_name(std::string_view part);

// Splits at "/", trims Unicode white space, drops empty pieces and checks each with
// validate_folder_name.
Result<std::vector<std::string>> split_folder_path(std::string_view text);

}  // namespace zorvyn::notes
