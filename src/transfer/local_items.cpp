/*
 * Copies, deletes, renames and creates local files and folders and changes their mode. Each
 * operation on text paths first prepares its paths and names, stops at the first failure, and puts
 * the action and path in front of the system's error. Those that make or move an item return the
 * display text of its new path. Folder copies go through a check against copying into themselves
 * before the recursive walk starts. Nothing is rolled back, so a failed folder copy or delete can
 * leave part of its work done.
 */
#include "transfer/local_items.h"

#include <fmt/format.h>

#include "platform/file_copy.h"
#include "platform/local_fs.h"
#include "transfer/local_paths.h"
#include "util/text.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;
using platform::FileType;

namespace {

// Walks depth first, creating each target folder before listing its source. A target folder that
// already exists is kept and filled, so copying onto it merges the two trees.
Result<void> copy_tree(const fs::path& source, const fs::path& target) {
  if (!platform::stat_path(target)) {
    std::error_code ec;
    // Makes missing parent folders too.
    fs::create_directories(target, ec);
    if (ec)
      return fail(fmt::format("failed to create directory {}: {}", display_path(target),
                              util::os_error_text(ec.value())));
  }
  auto listed = platform::list_directory(source);
  if (!listed)
    return fail(fmt::format("failed to read directory {}: ", display_path(source)), listed.error());
  for (const auto& entry : *listed) {
    const fs::path from = source / entry.name;
    const fs::path to = target / entry.name;
    if (entry.info.type == FileType::Directory) {
      if (auto r = copy_tree(from, to); !r) return r;
    } else if (entry.info.type == FileType::Regular) {
      if (auto r = platform::copy_file(from, to); !r)
        return fail(fmt::format("failed to copy file {} -> {}: ", display_path(from), display_path(to)),
                    r.error());
    }
    // Links, FIFOs, sockets and devices are skipped: following a link could loop or leave the
    // tree, and opening a FIFO would wait for a writer.
  }
  return {};
}

// Compares whole components, not characters: /a/b/c lies within /a/b, but /a/bc does not. Equal
// paths count as within.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // Links and ".." are resolved on both sides, so another spelling of the same folder cannot hide
  // the overlap. Copying /a into /a/b would otherwise create b, find it in the listing of /a, and
  // descend into its own output without end.
  const fs::path real_source = fs::canonical(source, ec);
  if (!ec) {
    // The weak form is needed because the target often does not exist yet: it resolves the part
    // that does and appends the rest.
    const fs::path real_target = fs::weakly_canonical(target, ec);
    if (!ec && lies_within(real_target, real_source))
      return fail(fmt::format("cannot copy a folder into itself: {}", display_path(source)));
  }
  return copy_tree(source, target);
}

Result<std::string> transfer_copy_local_item(std::string_view source_path, std::string_view destination_dir,
                                             const std::optional<std::string>& dest_name) {
  auto source = prepare_local_path(source_path);
  if (!source) return std::unexpected(source.error());
  auto dest = prepare_local_path(destination_dir);
  if (!dest) return std::unexpected(dest.error());
  // The source is judged by what it leads to, so a link to a file is copied as that file. Links
  // found inside a copied folder are skipped instead.
  const auto src_info = platform::stat_path(*source);
  if (!src_info) return fail(fmt::format("source does not exist: {}", display_path(*source)));
  const auto dest_info = platform::stat_path(*dest);
  if (!dest_info) return fail(fmt::format("destination does not exist: {}", display_path(*dest)));
  if (dest_info->type != FileType::Directory)
    return fail(fmt::format("destination is not a directory: {}", display_path(*dest)));

  std::string name;
  if (dest_name) {
    auto given = prepare_local_name(*dest_name);
    if (!given) return std::unexpected(given.error());
    name = std::move(*given);
  }
  // Covers a missing dest_name as well as one that is empty once prepared; the item then keeps its
  // own name.
  if (name.empty()) {
    auto own = last_component(source->native());
    if (!own) return fail(fmt::format("invalid source path: {}", display_path(*source)));
    name = std::move(*own);
  }
  // The copy goes inside the destination: /a/docs copied to /b becomes /b/docs.
  const fs::path target = *dest / name;

  if (src_info->type == FileType::Directory) {
    if (auto r = copy_dir_recursive(*source, target); !r) return std::unexpected(r.error());
  } else if (src_info->type == FileType::Regular) {
    if (auto r = platform::copy_file(*source, target); !r)
      return fail(fmt::format("failed to copy file {} -> {}: ", display_path(*source), display_path(target)),
                  r.error());
  } else {
    // Devices, sockets and FIFOs end here, before anything is opened.
    return fail(fmt::format("unsupported source type: {}", display_path(*source)));
  }
  return display_path(target);
}

Result<void> transfer_delete_item(std::string_view path_text) {
  auto path = prepare_local_path(path_text);
  if (!path) return std::unexpected(path.error());
  // The item itself decides: a dangling link is still something to delete, and a link to a
  // folder is removed as a link, leaving the folder alone.
  const auto own = platform::lstat_path(*path);
  if (!own) return fail(fmt::format("path does not exist: {}", display_path(*path)));
  std::error_code ec;
  if (own->type == FileType::Directory) {
    // Links inside the folder are removed as links; what they point to stays.
    fs::remove_all(*path, ec);
    if (ec)
      return fail(fmt::format("remove_dir_all {}: {}", display_path(*path), util::os_error_text(ec.value())));
  } else {
    // An item that vanished since the lstat sets no error, so the deletion still counts as done.
    fs::remove(*path, ec);
    if (ec)
      return fail(fmt::format("remove_file {}: {}", display_path(*path), util::os_error_text(ec.value())));
  }
  return {};
}

Result<std::string> transfer_rename_item(std::string_view path_text, std::string_view new_name) {
  auto path = prepare_local_path(path_text);
  if (!path) return std::unexpected(path.error());
  auto name = prepare_local_name(new_name);
  if (!name) return std::unexpected(name.error());
  const auto parent = parent_folder(path->native());
  if (!parent) return fail(fmt::format("cannot determine parent of {}", display_path(*path)));
  // The new name is joined to the item's own parent: /a/old.txt renamed to new.txt becomes
  // /a/new.txt.
  const fs::path target = *parent / *name;
  if (auto r = platform::rename_no_replace(*path, target); !r)
    return fail(fmt::format("rename {}: ", display_path(*path)), r.error());
  return display_path(target);
}

namespace {

// The create family: `parent_path` joined with the trimmed `name`, made by `create`; the failure
// reads "{operation} {target}: {error}".
template <typename Create>
Result<std::string> create_item(std::string_view parent_path, std::string_view name_text,
                                std::string_view operation, Create create) {
  // The parent is checked first, so its error is the one returned when both arguments are bad.
  auto parent = prepare_local_path(parent_path);
  if (!parent) return std::unexpected(parent.error());
  auto name = prepare_local_name(name_text);
  if (!name) return std::unexpected(name.error());
  const fs::path target = *parent / *name;
  if (auto r = create(target); !r)
    return fail(fmt::format("{} {}: ", operation, display_path(target)), r.error());
  return display_path(target);
}

}  // namespace

Result<std::string> transfer_create_dir(std::string_view parent_path, std::string_view name) {
  return create_item(parent_path, name, "create_dir", platform::create_directory);
}

Result<std::string> transfer_create_file(std::string_view parent_path, std::string_view name) {
  return create_item(parent_path, name, "create_file",
                     [](const fs::path& p) { return platform::create_file_exclusive(p, 0666); });
}

Result<void> transfer_set_permissions(std::string_view path_text, uint32_t mode) {
  auto path = prepare_local_path(path_text);
  if (!path) return std::unexpected(path.error());
  // The mode is handed on unchanged, with no mask applied here.
  if (auto r = platform::set_mode(*path, mode); !r)
    return fail(fmt::format("chmod {}: ", display_path(*path)), r.error());
  return {};
}

}  // namespace zorvyn::transfer
