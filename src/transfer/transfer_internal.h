#pragma once
// Pieces shared by the queue, the job runner and the engines; not for other components.
#include <libssh2_sftp.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/transfer_queue.h"
#include "util/result.h"

namespace zorvyn::transfer {

// How the SFTP engines open remote files and the modes they create files and folders with.
inline constexpr unsigned long kSftpReadFlags = LIBSSH2_FXF_READ;
inline constexpr unsigned long kSftpTruncFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
inline constexpr unsigned long kSftpNewFileFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
inline constexpr long kSftpFileMode = 0644, kSftpDirMode = 0755;

void forget_transfer_job_cancel(std::string_view job_id);

// Runs one job on the calling worker thread: the destination path, or the error text
// (kCancelled when it stopped on a cancellation request).
Result<std::string> run_transfer_job(const TransferJob& job);

// The byte count of one job against its total, with the percentage sent through the reporter.
class JobProgress final {
 public:
  JobProgress(TransferProgressReporter& reporter, uint64_t total) : reporter_(reporter), total_(total) {}

  // Saturating, so a source that grew while it was copied never wraps the count.
  void add(uint64_t bytes) {
    uint64_t cur = done_.load(std::memory_order_relaxed), next;
    do {
      next = cur + bytes < cur ? UINT64_MAX : cur + bytes;
    } while (!done_.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    reporter_.report(transfer_percentage(next, total_));
  }
  uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  bool cancelled() const { return reporter_.cancelled(); }
  TransferProgressReporter& reporter() { return reporter_; }

 private:
  TransferProgressReporter& reporter_;
  const uint64_t total_;
  std::atomic<uint64_t> done_{0};
};

inline Result<void> cancelled_error() { return std::unexpected(cancellation()); }

// Saturating sum of sizes.
inline uint64_t add_sat(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// Local sizing and copying, links followed (a link back to a folder on the walk is not entered).
Result<uint64_t> local_tree_size(const std::filesystem::path& path);
Result<void> copy_local_file_with_progress(const std::filesystem::path& source,
                                           const std::filesystem::path& target, JobProgress& progress);
Result<void> copy_local_tree_with_progress(const std::filesystem::path& source,
                                           const std::filesystem::path& target, JobProgress& progress);
// A non-blank destName (trimmed), else the last component of `source`; nullopt when it has none.
std::optional<std::string> job_dest_name(const std::optional<std::string>& dest_name,
                                         std::string_view source);

// The SFTP kinds, in sftp_transfer.cpp.
Result<std::string> run_sftp_download_job(const SftpDownload& job, TransferProgressReporter& reporter);
Result<std::string> run_sftp_upload_job(const SftpUpload& job, TransferProgressReporter& reporter);

}  // namespace zorvyn::transfer
