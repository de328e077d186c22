#pragma once
// How the local file commands read the paths and names they are given, and the small
// extension helpers of the file viewer. Pure functions, safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::transfer {

// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// A path argument: trimmed, then "~"-expanded. A NUL byte would cut the path short at the OS
// call and so act on another file: "invalid path: contains a NUL byte".
Result<std::filesystem::path> prepare_local_path(std::string_view text);

// A name argument (joined onto its folder): trimmed, not expanded, and one path component, so it
// cannot reach outside the folder: util::check_entry_name's errors. Empty stays empty.
Result<std::string> prepare_local_name(std::string_view text);

// The last component of a path, ignoring trailing "/" and "." components; nullopt for a root,
// "." or a path ending in "..".
std::optional<std::string> last_component(std::string_view path);

// The folder holding the last component (trailing "/" and "." ignored): "/" for "/a", empty for a
// bare name; nullopt when there is no last component.
std::optional<std::filesystem::path> parent_folder(std::string_view path);

// The extension of the last component (after its last ".", none for ".profile" or "README",
// empty for "name."), lower-cased with the Unicode mapping; nullopt when there is none or it is
// not valid UTF-8.
std::optional<std::string> file_extension_lower(std::string_view path);

// One of png, jpg, jpeg, gif, webp, bmp, ico, tiff, tif (exact, already lower-cased).
bool is_image_extension(std::string_view ext);

// A path for results and messages: UTF-8, invalid bytes as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zorvyn::transfer
