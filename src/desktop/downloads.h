#pragma once
// Files the page hands to the webview as downloads (exports) are saved in the user's download
// folder under the name the page suggests, made safe, never over an existing file: a taken name
// becomes "name (1).ext", "name (2).ext", ... The webview writes into a hidden temporary in that
// folder; once complete it is made private to the user (0600: exports may hold table data or
// audit records) and renamed into place. The page hears "download-finished" {path, fileName} or
// "download-failed" {fileName, error}.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

using WebKitWebContext = struct _WebKitWebContext;

namespace zorvyn::desktop {

// Longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// Numbered names tried before giving up on a folder that keeps filling up.
inline constexpr int kMaxNumberedNames = 10000;

// The last path part of `suggested` ("/" and "\" both separate), without control characters and
// without leading dots or blanks (no hidden files, no "." or ".."), cut to kMaxFileNameBytes on a
// character boundary keeping the extension; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// `dir`/`name` when nothing has that name (a dangling link counts as taken), else the first free
// "stem (n).ext" with n from 1. Fails when kMaxNumberedNames are all taken.
Result<std::filesystem::path> free_download_path(const std::filesystem::path& dir, std::string_view name);

// Gives the finished `temp` (in `dir`) mode 0600 and renames it to the first free name for `name`,
// never replacing a file, also one created meanwhile. Answers the final path.
Result<std::filesystem::path> publish_download(const std::filesystem::path& temp,
                                               const std::filesystem::path& dir, std::string_view name);

// Handles the downloads of every view of `context` (main thread).
void attach_downloads(WebKitWebContext* context);

}  // namespace zorvyn::desktop
