// The SFTP job kinds: sizing, then the tree copy with progress and cancellation. The session lock
// is held only while the job's channel opens; its requests then interleave, call by call, with
// the browser's other operations on the same session.
//
// Neither side is left half-written: a download lands in a local part file renamed over the
// target at the end, an upload in a remote part file renamed the same way; a failure or a
// cancellation removes the part file.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <random>
#include <set>

#include <fmt/format.h>

#include "platform/file_stream.h"
#include "platform/local_fs.h"
#include "transfer/local_paths.h"
#include "transfer/sftp_ops.h"
#include "transfer/transfer_internal.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;

namespace {

constexpr unsigned long kReadFlags = LIBSSH2_FXF_READ;
constexpr unsigned long kNewFileFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
constexpr long kFileMode = 0644, kDirMode = 0755;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }
std::string shown(const fs::path& p) { return display_path(p); }
std::string child_path(const std::string& folder, std::string_view name) {
  return folder.empty() || folder.ends_with('/') ? folder + std::string(name)
                                                 : folder + "/" + std::string(name);
}

Result<std::unique_ptr<SftpChannel>> job_channel(std::string_view sftp_id) {
  auto session = sftp_sessions_get(sftp_id);
  if (!session) return fail("SFTP session not found");
  std::lock_guard lock(session->lock);
  return SftpChannel::open(session->conn);
}

Result<uint64_t> sftp_tree_size(SftpChannel& ch, const std::string& path) {
  auto attrs = ch.stat(path, true);
  if (!attrs) return fail(fmt::format("stat {} failed: {}", path, attrs.error().message));
  if (!attrs->is_dir()) return attrs->size.value_or(0);
  auto items = ch.list(path);
  if (!items) return fail(fmt::format("readdir {} failed: {}", path, items.error().message));
  uint64_t total = 0;
  for (const SftpDirItem& item : *items) {
    if (item.attrs.is_dir()) {
      auto sub = sftp_tree_size(ch, child_path(path, item.name));
      if (!sub) return sub;
      total = add_sat(total, *sub);
    } else {
      total = add_sat(total, item.attrs.size.value_or(0));
    }
  }
  return total;
}

Result<void> download_file(SftpChannel& ch, const std::string& remote, const fs::path& local,
                           JobProgress& progress) {
  if (progress.cancelled()) return cancelled_error();
  auto file = ch.open_file(remote, kReadFlags, kFileMode);
  if (!file) return fail(fmt::format("open {} failed: {}", remote, file.error().message));
  if (local.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(local.parent_path(), ec);
    if (ec)
      return fail(fmt::format("create dir {} failed: {}", shown(local.parent_path()),
                              util::os_error_text(ec.value())));
  }
  auto out = platform::AtomicFileWriter::create(local);
  if (!out) return fail(fmt::format("create {} failed: {}", shown(local), out.error().message));
  CopyFailure failure{};
  if (auto c = copy_remote_to_local(**file, *out, &progress, &failure); !c) {
    if (failure.side == CopyFailure::Cancelled) return c;
    if (failure.side == CopyFailure::Read)
      return fail(fmt::format("read {} failed: {}", remote, c.error().message));
    return fail(fmt::format("write {} failed: {}", shown(local), c.error().message));
  }
  if (auto c = out->commit(); !c)
    return fail(fmt::format("write {} failed: {}", shown(local), c.error().message));
  return {};
}

Result<void> download_tree(SftpChannel& ch, const std::string& remote, const fs::path& local,
                           JobProgress& progress) {
  auto attrs = ch.stat(remote, true);
  if (!attrs) return fail(fmt::format("stat {} failed: {}", remote, attrs.error().message));
  if (!attrs->is_dir()) return download_file(ch, remote, local, progress);
  std::error_code ec;
  fs::create_directories(local, ec);
  if (ec) return fail(fmt::format("create dir {} failed: {}", shown(local), util::os_error_text(ec.value())));
  auto items = ch.list(remote);
  if (!items) return fail(fmt::format("readdir {} failed: {}", remote, items.error().message));
  for (const SftpDirItem& item : *items) {
    if (!safe_local_name(item.name)) continue;  // a hostile name must not leave the target
    const std::string child = child_path(remote, item.name);
    if (item.attrs.is_dir()) {
      if (auto r = download_tree(ch, child, local / item.name, progress); !r) return r;
    } else if (auto r = download_file(ch, child, local / item.name, progress); !r) {
      return r;
    }
  }
  return {};
}

std::string part_suffix() {
  std::random_device rd;
  return fmt::format(".zorvyn-part-{:08x}", rd());
}

// One file: written under a part name beside the target, then renamed over it.
Result<void> upload_file(SftpChannel& ch, const fs::path& local, const std::string& remote,
                         JobProgress& progress) {
  if (progress.cancelled()) return cancelled_error();
  auto in = platform::FileReader::open(local);
  if (!in) return fail(fmt::format("open {} failed: {}", shown(local), in.error().message));
  const std::string part = remote + part_suffix();
  auto file = ch.open_file(part, kNewFileFlags, kFileMode);
  if (!file) return fail(fmt::format("create {} failed: {}", remote, file.error().message));
  CopyFailure failure{};
  auto copied = copy_local_to_remote(*in, **file, &progress, &failure);
  Result<void> closed = (*file)->close();
  if (!copied || !closed) {
    (void)ch.unlink(part);
    if (!copied && failure.side == CopyFailure::Cancelled) return copied;
    if (!copied && failure.side == CopyFailure::Read)
      return fail(fmt::format("read {} failed: {}", shown(local), copied.error().message));
    return fail(fmt::format("write {} failed: {}", remote, (!copied ? copied : closed).error().message));
  }
  // SFTP version 3 renames refuse an existing target: the old file goes just before.
  if (auto r = ch.rename(part, remote); !r) {
    (void)ch.unlink(remote);
    if (auto again = ch.rename(part, remote); !again) {
      (void)ch.unlink(part);
      return fail(fmt::format("write {} failed: {}", remote, again.error().message));
    }
  }
  return {};
}

using WalkStack = std::set<std::pair<uint64_t, uint64_t>>;

Result<void> upload_tree(SftpChannel& ch, const fs::path& local, const std::string& remote,
                         JobProgress& progress, WalkStack& walking) {
  auto info = platform::stat_path(local);
  if (!info) return fail(fmt::format("stat {} failed: {}", shown(local), info.error().message));
  if (info->type == platform::FileType::Regular) return upload_file(ch, local, remote, progress);
  if (info->type != platform::FileType::Directory)
    return fail(fmt::format("unsupported local path: {}", shown(local)));
  const auto key = std::pair{info->device, info->inode};
  if (!walking.insert(key).second) return {};  // a link back to a folder on the walk
  (void)ch.mkdir(remote, kDirMode);            // an existing folder is merged into
  auto entries = platform::list_directory(local);
  if (!entries) return fail(fmt::format("readdir {} failed: {}", shown(local), entries.error().message));
  for (const auto& e : *entries) {
    if (auto r =
            upload_tree(ch, local / e.name, child_path(remote, util::utf8_lossy(e.name)), progress, walking);
        !r)
      return r;
  }
  walking.erase(key);
  return {};
}

}  // namespace

Result<std::string> run_sftp_download_job(const SftpDownload& job, TransferProgressReporter& reporter) {
  auto channel = job_channel(job.sftp_id);
  if (!channel) return std::unexpected(channel.error());
  const std::string remote = trimmed(job.remote_path);
  const fs::path folder = expand_tilde(trimmed(job.local_dest_dir));
  std::optional<std::string> name = job.dest_name ? std::optional(trimmed(*job.dest_name)) : std::nullopt;
  if (auto bad = name ? util::check_entry_name(*name) : Result<void>(); !bad)
    return std::unexpected(bad.error());
  if (!name || name->empty()) name = remote_name(remote);
  if (!name) return fail("invalid remote path");
  const fs::path target = folder / *name;
  auto total = sftp_tree_size(**channel, remote);
  if (!total) return std::unexpected(total.error());
  JobProgress progress(reporter, *total);
  if (auto r = download_tree(**channel, remote, target, progress); !r) return std::unexpected(r.error());
  return shown(target);
}

Result<std::string> run_sftp_upload_job(const SftpUpload& job, TransferProgressReporter& reporter) {
  auto channel = job_channel(job.sftp_id);
  if (!channel) return std::unexpected(channel.error());
  const fs::path local = expand_tilde(trimmed(job.local_path));
  auto name = job_dest_name(job.dest_name, local.string());
  if (!name) return fail("invalid local path");
  const std::string target = child_path(trimmed(job.remote_dest_dir), *name);
  auto total = local_tree_size(local);
  if (!total) return std::unexpected(total.error());
  JobProgress progress(reporter, *total);
  WalkStack walking;
  if (auto r = upload_tree(**channel, local, target, progress, walking); !r)
    return std::unexpected(r.error());
  return target;
}

}  // namespace zorvyn::transfer
