// The SFTP pane's listing, item commands and tree walks.
#include "transfer/sftp_ops.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/file_stream.h"
#include "platform/local_fs.h"
#include "ssh/ssh_session.h"
#include "transfer/local_paths.h"
#include "transfer/sftp_pipeline.h"
#include "transfer/sftp_walk.h"
#include "transfer/transfer_internal.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }
std::string shown(const fs::path& p) { return display_path(p); }
// The lossy conversion changes only invalid bytes, so text that comes back unchanged was valid.
bool valid_utf8(std::string_view s) { return util::utf8_lossy(s) == s; }

// The frame of every operation: lookup, session lock for the whole run, one channel.
template <typename F>
auto with_session(std::string_view sftp_id, std::string_view not_found, F&& body)
    -> decltype(body(std::declval<SftpChannel&>(), std::declval<SftpSession&>())) {
  // The return type is taken from the body, so lookup and channel errors leave in the same Result
  // type as the body's own. Bodies that return both fail(...) and a value therefore spell out
  // their return type.
  auto session = sftp_sessions_get(sftp_id);
  if (!session) return fail(std::string(not_found));
  // Declared before the channel, so the channel is destroyed first, while the lock is still held.
  MutexLock lock(session->lock);
  auto channel = SftpChannel::open(session->conn);
  if (!channel) return std::unexpected(channel.error());
  return body(**channel, *session);
}

constexpr std::string_view kNotFound = "SFTP session not found";

// Writes the data in pieces of at most kSftpSliceBytes, so a cancellation is noticed between
// pieces: 100 KiB goes out as 64 KiB and 36 KiB. `progress` may be null; `failure` must not be,
// and is set only when an error is returned.
Result<void> write_slices(platform::AtomicFileWriter& to, std::string_view data, JobProgress* progress,
                          CopyFailure* failure) {
  while (!data.empty()) {
    if (progress && progress->cancelled()) {
      *failure = {CopyFailure::Cancelled, cancellation()};
      return std::unexpected(cancellation());
    }
    const std::string_view slice = data.substr(0, kSftpSliceBytes);
    if (auto w = to.write(slice); !w) {
      *failure = {CopyFailure::Write, w.error()};
      return w;
    }
    // Counted after the write succeeded, so a failed slice never shows up as progress.
    if (progress) progress->add(slice.size());
    data.remove_prefix(slice.size());
  }
  return {};
}

}  // namespace

// Reads until the remote file ends and passes each block to write_slices. It does not commit the
// writer: the caller must do that after success, or the target is not replaced. `progress` may be
// null, which also means the copy cannot be cancelled; `failure` must be valid.
Result<void> copy_remote_to_local(SftpFile& from, platform::AtomicFileWriter& to, JobProgress* progress,
                                  CopyFailure* failure) {
  std::vector<char> buf(kSftpCallBytes);
  while (true) {
    if (progress && progress->cancelled()) {
      *failure = {CopyFailure::Cancelled, cancellation()};
      return std::unexpected(cancellation());
    }
    auto n = from.read(buf.data(), buf.size());
    if (!n) {
      *failure = {CopyFailure::Read, n.error()};
      return std::unexpected(n.error());
    }
    // A read of zero bytes is the end of the file; a shorter read than asked for is not, and the
    // loop simply goes on.
    if (*n == 0) return {};
    if (auto w = write_slices(to, {buf.data(), *n}, progress, failure); !w) return w;
  }
}

// Gathers up to kSftpCallBytes from the local file before each remote write, so one write call has
// plenty of data to keep in flight. The remote file stays open on return, and the caller closes it
// to learn of late errors. `progress` and `failure` follow the same rules as in
// copy_remote_to_local.
Result<void> copy_local_to_remote(const platform::FileReader& from, SftpFile& to, JobProgress* progress,
                                  CopyFailure* failure) {
  std::vector<char> buf(kSftpCallBytes);
  uint64_t offset = 0;
  while (true) {
    // Fill one call's worth, looking for a cancellation at every slice.
    size_t filled = 0;
    while (filled < buf.size()) {
      if (progress && progress->cancelled()) {
        *failure = {CopyFailure::Cancelled, cancellation()};
        return std::unexpected(cancellation());
      }
      // The position is passed with each read, so `offset` and `filled` together must match the
      // bytes already taken. The minimum matters after a short read, when less than a whole slice
      // of the buffer may be left.
      auto n =
          from.read_at(offset + filled, buf.data() + filled, std::min(kSftpSliceBytes, buf.size() - filled));
      if (!n) {
        *failure = {CopyFailure::Read, n.error()};
        return std::unexpected(n.error());
      }
      // End of file leaves only the inner loop; what has been gathered so far still has to be
      // sent.
      if (*n == 0) break;
      filled += *n;
    }
    // Reached with nothing gathered for an empty file, or for one whose size is an exact multiple
    // of kSftpCallBytes.
    if (filled == 0) return {};
    // Progress follows the byte counts the write reports back, not the local reads, which run
    // ahead of the network.
    auto w = to.write({buf.data(), filled}, [&](size_t acked) {
      if (progress) progress->add(acked);
    });
    if (!w) {
      *failure = {CopyFailure::Write, w.error()};
      return w;
    }
    offset += filled;
    // A buffer that is not full means the local file ended. A file of 1.5 MiB sends 1 MiB, then
    // 512 KiB, and returns here without another read.
    if (filled < buf.size()) return {};
  }
}

// --- listing ------------------------------------------------------------------------------------

std::optional<std::string> sftp_listing_parent(std::string_view path) {
  // Trailing separators and "." components do not count.
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Only the dot is removed; the slash before it falls in the next round. "/a/." becomes "/a/",
    // then "/a", while "/." becomes "/" and counts as the root.
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  if (path.empty() || path == "/") return std::nullopt;
  const size_t cut = path.rfind('/');
  // A bare name such as "docs" has no separator, and its parent is the empty string, which is
  // distinct from the nullopt of a root.
  if (cut == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, cut);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  // `path` still holds the full text, so its first character tells whether an emptied parent was
  // the root: "/a" gives "/". Doubled separators are gone by now, so "/a//b" gives "/a".
  return parent.empty() && path.front() == '/' ? std::string("/") : std::string(parent);
}

namespace {

// Asks the remote shell for the home folder, with a limit on time and output. A failed command,
// output that is not UTF-8 and blank output all end in "/", so the listing has a folder to try in
// each case.
std::string home_folder(SftpConn& conn) {
  ssh::ExecOptions options;
  options.timeout = kSftpCallTimeout;
  options.max_output = 64u << 10;
  auto out = conn.exclusive([&](ssh::Session& s) { return ssh::run_exec(s, "echo $HOME", options); });
  std::string text = out ? out->output : std::string();
  if (!valid_utf8(text)) text.clear();
  // Takes off the line end that echo adds, which would otherwise become part of the path.
  text = trimmed(text);
  return text.empty() ? "/" : text;
}

}  // namespace

// Does the steps of with_session itself, because the home folder is looked up between taking the
// lock and opening the channel, and a missing session has its own message here. Entries are
// collected in arrival order, corrected by later stat answers, and given sizes and sorted only
// once the pipeline has finished.
Result<TransferDirSnapshot> sftp_list_dir(std::string_view sftp_id, const std::optional<std::string>& path) {
  auto session = sftp_sessions_get(sftp_id);
  if (!session) return fail("SFTP session not found — try reconnecting");
  MutexLock lock(session->lock);
  std::string folder = path ? trimmed(*path) : std::string();
  if (folder.empty()) folder = home_folder(*session->conn);
  auto channel = SftpChannel::open(session->conn);
  if (!channel) return std::unexpected(channel.error());

  // The attributes listed with each name are the entry's own (an lstat's), so they settle
  // isSymlink and a non-link's isDir; only a link's target (is it a folder?) needs a stat, and an
  // entry listed without permissions both an lstat and a stat. They go out while the rest of the
  // folder is still being read.
  TransferDirSnapshot snap;
  snap.path = folder;
  snap.parent_path = sftp_listing_parent(folder);
  std::vector<TransferDirEntry>& entries = snap.entries;
  // Runs parallel to `entries`. Sizes wait here because a pending stat may still turn an entry
  // into a folder, and folders show none.
  std::vector<std::optional<uint64_t>> sizes;
  // Empty until the listing's completion callback fills it; it is read only after run(), which has
  // to have delivered that result.
  std::optional<Result<std::vector<SftpDirItem>>> listed;
  {
    SftpPipeline p(**channel, kSftpExtraInstances);
    list_folder(
        p, folder,
        [&](const SftpDirItem& item, std::size_t i) {
          TransferDirEntry e;
          e.name = util::utf8_lossy(item.name);
          // Built from the raw name and used for the stat requests. The lossy e.path may differ
          // from it when a name holds invalid bytes, and would then name another item.
          const std::string entry_path =
              folder.ends_with('/') ? folder + item.name : folder + "/" + item.name;
          e.path = util::utf8_lossy(entry_path);
          if (item.attrs.mtime) e.modified_ms = *item.attrs.mtime * 1000;
          if (item.attrs.permissions) e.permissions = permission_text(*item.attrs.permissions);
          // The type is part of the permission bits, so without them neither the link flag nor the
          // folder flag can be settled from the listing.
          const bool own_type = item.attrs.permissions.has_value();
          e.is_symlink = own_type && item.attrs.is_link();
          e.is_dir = item.attrs.is_dir();
          // Exactly one entry and one size are added per call, which keeps index i pointing at
          // this item. The stat callbacks capture the index, not a reference to the entry, since
          // the vector may move its elements as it grows.
          entries.push_back(std::move(e));
          sizes.push_back(item.attrs.size);
          if (!own_type)
            p.stat(entry_path, false,
                   [&, i](Result<SftpAttrs> a) { entries[i].is_symlink = a && a->is_link(); });
          // A failed stat leaves the entry a non-folder, so a link with a missing target is still
          // listed, with the size from its own attributes.
          if (!own_type || item.attrs.is_link())
            p.stat(entry_path, true, [&, i](Result<SftpAttrs> a) { entries[i].is_dir = a && a->is_dir(); });
        },
        [&](Result<std::vector<SftpDirItem>> r) { listed = std::move(r); }, false);
    // The stat callbacks write into `entries` by index, so they must all be done before anything
    // below reorders it.
    p.run();
  }
  // A failed listing drops the entries gathered so far; no partial folder is returned.
  if (!*listed) return fail(fmt::format("failed to list {}: ", folder), listed->error());
  // Has to come before the sort, which would break the match between the two vectors.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].is_dir) entries[i].size = sizes[i];
  sort_dir_entries(entries);
  return snap;
}

// --- tree walks ---------------------------------------------------------------------------------

Result<void> sftp_download_dir_recursive(SftpChannel& ch, const std::string& remote, const fs::path& local) {
  // The pipeline lasts for this one walk and uses the caller's channel; sftp_copy_to_local calls
  // this inside with_session, so the session lock is held throughout.
  SftpPipeline p(ch, kSftpExtraInstances);
  return download_tree(p, remote, local, WalkTexts::Item, nullptr);
}

// The counterpart for uploads, called by sftp_copy_from_local once the local source has turned out
// to be a folder.
Result<void> sftp_upload_dir_recursive(SftpChannel& ch, const fs::path& local, const std::string& remote) {
  SftpPipeline p(ch, kSftpExtraInstances);
  return upload_tree(p, local, remote, WalkTexts::Item, nullptr);
}

// Expects a real folder: sftp_delete_item checks the item's own type first and unlinks anything
// else itself.
Result<void> sftp_delete_recursive(SftpChannel& ch, const std::string& remote) {
  SftpPipeline p(ch, kSftpExtraInstances);
  return delete_tree(p, remote);
}

// --- item commands ------------------------------------------------------------------------------

Result<std::string> sftp_copy_to_local(std::string_view sftp_id, std::string_view remote_path,
                                       std::string_view local_dest_dir,
                                       const std::optional<std::string>& dest_name) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<std::string> {
    const std::string remote = trimmed(remote_path);
    const fs::path folder = platform::expand_tilde(trimmed(local_dest_dir));
    // An absent name and a blank one both end in the source's own name: the check below is skipped
    // for the former, and the latter is replaced after it.
    std::optional<std::string> name = dest_name ? std::optional(trimmed(*dest_name)) : std::nullopt;
    if (auto bad = name ? util::check_entry_name(*name) : Result<void>(); !bad)
      return std::unexpected(bad.error());
    if (!name || name->empty()) name = remote_name(remote);
    if (!name) return fail("invalid remote path");
    const fs::path target = folder / *name;
    // Links are followed, so a link to a folder is downloaded as a folder and a link to a file as
    // that file.
    auto attrs = ch.stat(remote, true);
    if (!attrs) return fail("stat failed: ", attrs.error());
    if (attrs->is_dir()) {
      if (auto r = sftp_download_dir_recursive(ch, remote, target); !r) return std::unexpected(r.error());
      return shown(target);
    }
    // The remote file is opened before the local writer is created, so an unreadable source fails
    // without touching the destination folder.
    auto file = ch.open_file(remote, kSftpReadFlags, kSftpFileMode);
    if (!file) return fail("open remote file: ", file.error());
    auto out = platform::AtomicFileWriter::create(target);
    if (!out) return fail("create local file: ", out.error());
    // The copy loop needs somewhere to record the failing side, but this command reports just the
    // error. With no progress object there is also no cancellation.
    CopyFailure failure{};
    if (auto c = copy_remote_to_local(**file, *out, nullptr, &failure); !c)
      return fail("download copy failed: ", c.error());
    // Until this succeeds the target does not have the new content, so the path is returned only
    // afterwards.
    if (auto c = out->commit(); !c) return fail("download copy failed: ", c.error());
    return shown(target);
  });
}

Result<std::string> sftp_copy_from_local(std::string_view sftp_id, std::string_view local_path,
                                         std::string_view remote_dest_dir,
                                         const std::optional<std::string>& dest_name) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<std::string> {
    const fs::path local = platform::expand_tilde(trimmed(local_path));
    const std::string folder = trimmed(remote_dest_dir);
    std::optional<std::string> name = dest_name ? std::optional(trimmed(*dest_name)) : std::nullopt;
    if (auto bad = name ? util::check_entry_name(*name) : Result<void>(); !bad)
      return std::unexpected(bad.error());
    // The local path is split by last_component, so "/home/docs/" gives "docs"; a source like "/"
    // has no name and needs `dest_name`.
    if (!name || name->empty()) name = last_component(local.string());
    if (!name) return fail("invalid local path");
    const std::string target = remote_join(folder, *name);
    auto info = platform::stat_path(local);
    if (!info) return fail("stat local failed: ", info.error());
    if (info->type == platform::FileType::Directory) {
      if (auto r = sftp_upload_dir_recursive(ch, local, target); !r) return std::unexpected(r.error());
      return target;
    }
    // Opened before the remote file, so an unreadable source fails before an existing remote
    // target is opened for writing.
    auto in = platform::FileReader::open(local);
    if (!in) return fail("open local: ", in.error());
    auto file = ch.open_file(target, kSftpTruncFlags, kSftpFileMode);
    if (!file) return fail("create remote file: ", file.error());
    CopyFailure failure{};
    if (auto c = copy_local_to_remote(*in, **file, nullptr, &failure); !c)
      return fail("upload copy failed: ", c.error());
    // Errors of earlier writes can surface only at the close, so its result decides whether the
    // upload succeeded.
    if (auto c = (*file)->close(); !c) return fail("upload copy failed: ", c.error());
    return target;
  });
}

Result<std::string> sftp_read_text_file(std::string_view sftp_id, std::string_view path) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<std::string> {
    const std::string p = trimmed(path);
    const auto too_large = [](uint64_t size) {
      // The division drops the fraction: 3.5 MiB is shown as 3 MB.
      return fail(fmt::format("File is too large to edit ({} MB). Limit is 2 MB.", size / (1u << 20)));
    };
    auto attrs = ch.stat(p, true);
    if (!attrs) return fail(fmt::format("stat {}: ", p), attrs.error());
    // An early refusal that saves the transfer. A server may leave the size out; that counts as 0
    // here, passes, and leaves the decision to the read loop. The dereference is reached only when
    // a size was given.
    if (attrs->size.value_or(0) > kSftpEditorMaxBytes) return too_large(*attrs->size);
    auto file = ch.open_file(p, kSftpReadFlags, kSftpFileMode);
    if (!file) return fail(fmt::format("open {}: ", p), file.error());
    // Never more than the limit plus one byte, whatever the size said: the file may grow.
    std::string text;
    std::vector<char> buf(kSftpSliceBytes);
    while (true) {
      auto n = (*file)->read(buf.data(), buf.size());
      if (!n) return fail(fmt::format("read {}: ", p), n.error());
      if (*n == 0) break;
      text.append(buf.data(), *n);
      // Checked after each read of up to kSftpSliceBytes. Exactly 2 MiB is accepted, and the first
      // read that goes beyond it ends the loop.
      if (text.size() > kSftpEditorMaxBytes) return too_large(text.size());
    }
    // Tested on the whole text, because a read can end in the middle of a multi-byte character.
    if (!valid_utf8(text)) return fail(fmt::format("read {}: stream did not contain valid UTF-8", p));
    return text;
  });
}

Result<void> sftp_write_text_file(std::string_view sftp_id, std::string_view path, std::string_view content) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<void> {
    const std::string p = trimmed(path);
    auto file = ch.open_file(p, kSftpTruncFlags, kSftpFileMode);
    if (!file) return fail(fmt::format("create {}: ", p), file.error());
    if (auto w = (*file)->write(content); !w) return fail(fmt::format("write {}: ", p), w.error());
    // Reported with the same "write" text as the line above, since a failed close also means the
    // content may not have been stored.
    if (auto c = (*file)->close(); !c) return fail(fmt::format("write {}: ", p), c.error());
    return {};
  });
}

Result<void> sftp_delete_item(std::string_view sftp_id, std::string_view path) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<void> {
    const std::string p = trimmed(path);
    // Links are not followed here: a link to a folder is unlinked itself, and the folder it points
    // to keeps its contents.
    auto attrs = ch.stat(p, false);
    if (!attrs) return fail(fmt::format("stat {}: ", p), attrs.error());
    if (attrs->is_dir()) return sftp_delete_recursive(ch, p);
    if (auto u = ch.unlink(p); !u) return fail(fmt::format("unlink {}: ", p), u.error());
    return {};
  });
}

Result<std::string> sftp_rename_item(std::string_view sftp_id, std::string_view path,
                                     std::string_view new_name) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<std::string> {
    const std::string p = trimmed(path);
    // The new name is joined onto the item's present folder, so a path for which no folder can be
    // found is refused before anything is sent.
    auto parent = remote_parent(p);
    if (!parent) return fail(fmt::format("cannot determine parent of {}", p));
    // Checked in the same trimmed form that is joined below, so the name that passes is the name
    // that is used. The check keeps the item within its folder.
    if (auto bad = util::check_entry_name(trimmed(new_name)); !bad) return std::unexpected(bad.error());
    const std::string target = remote_join(*parent, trimmed(new_name));
    if (auto r = ch.rename(p, target); !r) return fail(fmt::format("rename {}: ", p), r.error());
    return target;
  });
}

Result<std::string> sftp_create_dir(std::string_view sftp_id, std::string_view parent_path,
                                    std::string_view name) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<std::string> {
    if (auto bad = util::check_entry_name(trimmed(name)); !bad) return std::unexpected(bad.error());
    const std::string target = remote_join(trimmed(parent_path), trimmed(name));
    // The name was checked before the join, so the new folder lands directly in the given parent.
    if (auto r = ch.mkdir(target, kSftpDirMode); !r)
      return fail(fmt::format("mkdir {}: ", target), r.error());
    return target;
  });
}

Result<std::string> sftp_create_file(std::string_view sftp_id, std::string_view parent_path,
                                     std::string_view name) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<std::string> {
    if (auto bad = util::check_entry_name(trimmed(name)); !bad) return std::unexpected(bad.error());
    const std::string target = remote_join(trimmed(parent_path), trimmed(name));
    auto file = ch.open_file(target, kSftpNewFileFlags, kSftpFileMode);
    if (!file) return fail(fmt::format("create {}: ", target), file.error());
    // Nothing is written, so the open and the close make the whole operation; a failure of either
    // carries the same "create" text.
    if (auto c = (*file)->close(); !c) return fail(fmt::format("create {}: ", target), c.error());
    return target;
  });
}

Result<void> sftp_set_permissions(std::string_view sftp_id, std::string_view path, uint32_t mode) {
  return with_session(sftp_id, kNotFound, [&](SftpChannel& ch, SftpSession&) -> Result<void> {
    const std::string p = trimmed(path);
    // The mode is handed on as received, with no masking at this level.
    if (auto r = ch.set_permissions(p, mode); !r) return fail(fmt::format("setstat {}: ", p), r.error());
    return {};
  });
}

}  // namespace zorvyn::transfer
