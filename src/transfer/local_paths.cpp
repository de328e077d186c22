/*
 * Reads path and name arguments for the local file commands and takes paths apart as text, without
 * touching the file system. Arguments are trimmed first and checked afterwards, so the checks see
 * exactly the text that is used. The splitting helpers share one rule for trailing separators,
 * which keeps a path's last component and its parent folder consistent with each other.
 */
#include "transfer/local_paths.h"
#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "platform/data_dirs.h"
#include "transfer/dir_entry.h"
#include "util/text.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;

std::string_view trim_unicode_whitespace(std::string_view text) { return util::trim_unicode(text); }

Result<fs::path> prepare_local_path(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.find('\0') != std::string_view::npos) return fail("invalid path: contains a NUL byte");
  return platform::expand_tilde(trimmed);
}

Result<std::string> prepare_local_name(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (auto one = util::check_entry_name(trimmed); !one) return std::unexpected(one.error());
  return std::string(trimmed);
}

namespace {

// Strips until neither rule applies: "/a/./" becomes "/a/.", then "/a". The size limits keep "/"
// and "/." whole, so a rooted path never turns into an empty one.
std::string_view strip_trailing(std::string_view path) {
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  return path;
}

}  // namespace

std::optional<std::filesystem::path> parent_folder(std::string_view path) {
  // This check comes first so that "/", "." and paths ending in ".." get no parent. last_component
  // strips its own copy of the view, hence the second strip below.
  if (!last_component(path)) return std::nullopt;
  path = strip_trailing(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return fs::path();
  // For "/a" the slash is at 0 and substr would give an empty path, so "/" is put in; "/a/b/"
  // gives "/a".
  return fs::path(std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash)));
}

std::optional<std::string> last_component(std::string_view path) {
  path = strip_trailing(path);
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> file_extension_lower(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  // A dot at position 0 marks a hidden file, not an extension. With the last dot deciding,
  // "a.tar.GZ" gives "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = name->substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  return unicode_lower(ext);
}

bool is_image_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> kImages = {"png", "jpg", "jpeg", "gif", "webp",
                                                              "bmp", "ico", "tiff", "tif"};
  for (auto e : kImages)
    if (e == ext) return true;
  return false;
}

std::string display_path(const fs::path& path) { return util::path_to_utf8_lossy(path); }

}  // namespace zorvyn::transfer
