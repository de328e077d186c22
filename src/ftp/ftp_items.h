#pragma once
// The FTP browser's item commands on one session: download, upload, delete, rename, create a
// folder or a file, read and write a text file. Each looks its session up, holds the session's
// lock for the whole exchange and changes its current folder (not restored).
//
// Every path and name is trimmed of Unicode white space first; one holding CR, LF or NUL is
// refused before anything is sent ("invalid path: {}", "invalid remote path: {}"), since it would
// end the command line and start another. Downloads go through a temporary file beside the target:
// a failed download leaves an existing local file as it was. Blocking; call from the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::ftp {

// The files the editor opens stay small.
inline constexpr uint64_t kFtpEditorMaxBytes = 2u << 20;

// Answers the local file's path.
Result<std::string> ftp_download_file(std::string_view ftp_id, std::string_view remote_path,
                                      std::string_view local_dest_dir,
                                      const std::optional<std::string>& dest_name);
// Answers the remote file's path.
Result<std::string> ftp_upload_file(std::string_view ftp_id, std::string_view local_path,
                                    std::string_view remote_dest_dir,
                                    const std::optional<std::string>& dest_name);
Result<void> ftp_delete_item(std::string_view ftp_id, std::string_view path, bool is_dir);
// Answers the new remote path.
Result<std::string> ftp_rename_item(std::string_view ftp_id, std::string_view path,
                                    std::string_view new_name);
Result<std::string> ftp_create_dir(std::string_view ftp_id, std::string_view parent_path,
                                   std::string_view name);
// Refuses a name that already exists rather than emptying that file.
Result<std::string> ftp_create_file(std::string_view ftp_id, std::string_view parent_path,
                                    std::string_view name);
Result<std::string> ftp_read_text_file(std::string_view ftp_id, std::string_view path);
Result<void> ftp_write_text_file(std::string_view ftp_id, std::string_view path, std::string_view content);

}  // namespace zorvyn::ftp
