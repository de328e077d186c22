#pragma once
// What the SFTP pane does on an open session: the folder listing, the item commands and their
// whole-tree walks. Each operation looks the session up, holds the session lock for its whole
// run and opens its own SFTP channel. Blocking network work: call from a blocking worker.
//
// Local files are written through a part file that replaces the target only when complete, so a
// failed download never empties a file that was there; remote entry names that are ".", "..",
// or carry "/" are never joined onto a local folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/dir_entry.h"
#include "transfer/sftp_session.h"
#include "util/result.h"

namespace zorvyn::platform {
class AtomicFileWriter;
class FileReader;
}  // namespace zorvyn::platform

namespace zorvyn::transfer {

class JobProgress;

// Bytes handed to libssh2 per read or write call: large calls keep many requests in flight.
inline constexpr size_t kSftpCallBytes = 1u << 20;
// Progress, cancellation and local writes happen per slice of a call.
inline constexpr size_t kSftpSliceBytes = 64u << 10;
static_assert(kSftpCallBytes % kSftpSliceBytes == 0);
inline constexpr uint64_t kSftpEditorMaxBytes = 2u << 20;

// Copy loops shared by the item commands and the queued jobs. Failures say which side failed.
struct CopyFailure {
  enum Side { Read, Write, Cancelled } side;
  Error error;
};
Result<void> copy_remote_to_local(SftpFile& from, platform::AtomicFileWriter& to, JobProgress* progress,
                                  CopyFailure* failure);
Result<void> copy_local_to_remote(const platform::FileReader& from, SftpFile& to, JobProgress* progress,
                                  CopyFailure* failure);

// Listing of one folder ("echo $HOME" when `path` is blank; "/" when that gives nothing).
Result<TransferDirSnapshot> sftp_list_dir(std::string_view sftp_id, const std::optional<std::string>& path);
// The listing's parent rule: trailing "/" and "." ignored; "/" for a child of the root; nullopt
// for the root; "" for a bare relative name.
std::optional<std::string> sftp_listing_parent(std::string_view path);

Result<void> sftp_download_dir_recursive(SftpChannel& ch, const std::string& remote,
                                         const std::filesystem::path& local);
Result<void> sftp_upload_dir_recursive(SftpChannel& ch, const std::filesystem::path& local,
                                       const std::string& remote);
Result<void> sftp_delete_recursive(SftpChannel& ch, const std::string& remote);

Result<std::string> sftp_copy_to_local(std::string_view sftp_id, std::string_view remote_path,
                                       std::string_view local_dest_dir,
                                       const std::optional<std::string>& dest_name);
Result<std::string> sftp_copy_from_local(std::string_view sftp_id, std::string_view local_path,
                                         std::string_view remote_dest_dir,
                                         const std::optional<std::string>& dest_name);
Result<std::string> sftp_read_text_file(std::string_view sftp_id, std::string_view path);
Result<void> sftp_write_text_file(std::string_view sftp_id, std::string_view path, std::string_view content);
Result<void> sftp_delete_item(std::string_view sftp_id, std::string_view path);
Result<std::string> sftp_rename_item(std::string_view sftp_id, std::string_view path,
                                     std::string_view new_name);
Result<std::string> sftp_create_dir(std::string_view sftp_id, std::string_view parent_path,
                                    std::string_view name);
// Refuses an existing name (never truncates it).
Result<std::string> sftp_create_file(std::string_view sftp_id, std::string_view parent_path,
                                     std::string_view name);
Result<void> sftp_set_permissions(std::string_view sftp_id, std::string_view path, uint32_t mode);

}  // namespace zorvyn::transfer
