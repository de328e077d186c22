/*
 * Turns local folders and single paths into the entries the file browser shows. Both functions
 * prepare the path text, query the platform layer and only then convert to display form: native
 * paths go to the file-system calls, lossy UTF-8 only into results and messages. The folder
 * listing reads each entry's own information, while the single-item call follows links, so one
 * link can show a different size and time in the two.
 */
#include "transfer/local_listing.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/local_fs.h"
#include "transfer/local_paths.h"
#include "util/text.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;
using platform::FileType;

namespace {

// Falls back from the home folder to the working directory, then to "/", so it returns a usable
// path even when both lookups fail.
fs::path default_folder() {
  fs::path home = platform::DataDirs::home_dir();
  if (!home.empty()) return home;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path("/") : cwd;
}

}  // namespace

Result<TransferDirSnapshot> transfer_list_local_dir(const std::optional<std::string>& path) {
  fs::path dir;
  if (path && !trim_unicode_whitespace(*path).empty()) {
    auto prepared = prepare_local_path(*path);
    if (!prepared) return std::unexpected(prepared.error());
    dir = std::move(*prepared);
  } else {
    dir = default_folder();
  }
  std::error_code ec;
  // A failed resolution keeps the prepared path, so a missing folder gets its error from the stat
  // below.
  if (fs::path canonical = fs::canonical(dir, ec); !ec) dir = std::move(canonical);
  const std::string shown = display_path(dir);

  const auto info = platform::stat_path(dir);
  if (!info) return fail(fmt::format("path does not exist: {}", shown));
  if (info->type != FileType::Directory) return fail(fmt::format("path is not a directory: {}", shown));
  auto listed = platform::list_directory(dir);
  if (!listed) return fail(fmt::format("failed to read directory {}: ", shown), listed.error());

  TransferDirSnapshot snap;
  snap.path = shown;
  // "/" has no relative part, so the root gets no parent; parent_path() would give "/" again.
  if (dir.has_relative_path()) snap.parent_path = display_path(dir.parent_path());
  snap.entries.reserve(listed->size());
  for (auto& item : *listed) {
    TransferDirEntry e;
    e.is_symlink = item.info.type == FileType::Symlink;
    // A link to a folder counts as a folder here and so gets no size below.
    e.is_dir = item.info.type == FileType::Directory || (e.is_symlink && item.link_to_dir);
    if (!e.is_dir) e.size = item.info.size;
    e.modified_ms = modified_ms_from(item.info.mtime_sec, item.info.mtime_nsec);
    e.permissions = permission_text(item.info.mode);
    e.path = display_path(dir / item.name);
    e.name = util::utf8_lossy(item.name);
    snap.entries.push_back(std::move(e));
  }
  sort_dir_entries(snap.entries);
  return snap;
}

Result<std::vector<TransferDirEntry>> transfer_stat_items(const std::vector<std::string>& paths) {
  std::vector<TransferDirEntry> out;
  out.reserve(paths.size());
  for (const auto& element : paths) {
    auto prepared = prepare_local_path(element);
    if (!prepared) return fail(fmt::format("Cannot stat {}: ", element), prepared.error());
    const auto info = platform::stat_path(*prepared);
    if (!info) return fail(fmt::format("Cannot stat {}: ", element), info.error());
    // Needed because the stat above followed the link. If this second look fails, the entry is
    // reported as no link instead of failing the call.
    const auto own = platform::lstat_path(*prepared);

    TransferDirEntry e;
    // A path such as "/" has no last component and is named by the text the caller passed.
    e.name = last_component(prepared->native()).transform(util::utf8_lossy).value_or(element);
    e.path = display_path(*prepared);
    e.is_dir = info->type == FileType::Directory;
    e.is_symlink = own && own->type == FileType::Symlink;
    if (info->type == FileType::Regular) e.size = info->size;
    e.modified_ms = modified_ms_from(info->mtime_sec, info->mtime_nsec);
    e.permissions = permission_text(info->mode);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace zorvyn::transfer
