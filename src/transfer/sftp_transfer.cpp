// The SFTP job kinds.
#include "transfer/transfer_internal.h"

namespace zorvyn::transfer {

Result<std::string> run_sftp_download_job(const SftpDownload&, TransferProgressReporter&) {
  return fail("SFTP session not found");
}

Result<std::string> run_sftp_upload_job(const SftpUpload&, TransferProgressReporter&) {
  return fail("SFTP session not found");
}

}  // namespace zorvyn::transfer
