// The SFTP job kinds: sizing, then the tree copy with progress and cancellation, pipelined
// (sftp_walk.h). The session lock is held only while the job's channel opens; its requests then
// interleave, call by call, with the browser's other operations on the same session.
//
// Neither side is left half-written: a download lands in a local part file renamed over the
// target at the end, an upload in a remote part file renamed the same way; a failure or a
// cancellation removes the part file.
#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "transfer/local_paths.h"
#include "transfer/sftp_ops.h"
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
std::string child_path(const std::string& folder, std::string_view name) {
  return folder.empty() || folder.ends_with('/') ? folder + std::string(name)
                                                 : folder + "/" + std::string(name);
}

// The job's channel, opened under the session lock; the lock is released before the job works.
Result<std::unique_ptr<SftpChannel>> job_channel(std::string_view sftp_id,
                                                 std::shared_ptr<SftpSession>& session) {
  session = sftp_sessions_get(sftp_id);
  if (!session) return fail("SFTP session not found");
  MutexLock lock(session->lock);
  return SftpChannel::open(session->conn);
}

}  // namespace

Result<std::string> run_sftp_download_job(const SftpDownload& job, TransferProgressReporter& reporter) {
  std::shared_ptr<SftpSession> session;
  auto channel = job_channel(job.sftp_id, session);
  if (!channel) return std::unexpected(channel.error());
  const std::string remote = trimmed(job.remote_path);
  const fs::path folder = platform::expand_tilde(trimmed(job.local_dest_dir));
  std::optional<std::string> name = job.dest_name ? std::optional(trimmed(*job.dest_name)) : std::nullopt;
  if (auto bad = name ? util::check_entry_name(*name) : Result<void>(); !bad)
    return std::unexpected(bad.error());
  if (!name || name->empty()) name = remote_name(remote);
  if (!name) return fail("invalid remote path");
  const fs::path target = folder / *name;
  // More SFTP instances are opened under the session lock, which the job does not hold.
  SftpPipeline p(**channel, kSftpExtraInstances, &session->lock);
  auto total = remote_tree_size(p, remote);
  if (!total) return std::unexpected(total.error());
  JobProgress progress(reporter, *total);
  std::optional<Result<SftpAttrs>> top;
  p.stat(remote, true, [&](Result<SftpAttrs> a) { top = std::move(a); });
  p.run([&] { return top.has_value(); });
  if (!*top) return fail(fmt::format("stat {} failed: ", remote), top->error());
  auto done = (*top)->is_dir()
                  ? download_tree(p, remote, target, WalkTexts::Job, &progress)
                  : download_one(p, remote, target, (*top)->size, true, WalkTexts::Job, &progress);
  if (!done) return std::unexpected(done.error());
  return shown(target);
}

Result<std::string> run_sftp_upload_job(const SftpUpload& job, TransferProgressReporter& reporter) {
  std::shared_ptr<SftpSession> session;
  auto channel = job_channel(job.sftp_id, session);
  if (!channel) return std::unexpected(channel.error());
  const fs::path local = platform::expand_tilde(trimmed(job.local_path));
  auto name = job_dest_name(job.dest_name, local.string());
  if (!name) return fail("invalid local path");
  const std::string target = child_path(trimmed(job.remote_dest_dir), *name);
  auto total = local_tree_size(local);
  if (!total) return std::unexpected(total.error());
  JobProgress progress(reporter, *total);
  SftpPipeline p(**channel, kSftpExtraInstances, &session->lock);
  if (auto r = upload_tree(p, local, target, WalkTexts::Job, &progress); !r)
    return std::unexpected(r.error());
  return target;
}

}  // namespace zorvyn::transfer
