// The transfer queue's commands: five enqueues that answer the new job id at once, and the cancel.
// They read their arguments in order and pass them on unchanged; the job checks them when it runs,
// except a destination name that could leave its folder, which is refused at once.
#include <optional>
#include <string>

#include "app/command_table.h"
#include "transfer/transfer_queue.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::app {
namespace {

// Unwraps one argument read: on failure the enclosing function returns the error, otherwise `var`
// holds the moved-out value. It expands to several statements and declares `var` plus `var_read`,
// so it needs a braced scope, a different name for each use in that scope, and an enclosing
// function that returns a Result.
#define TQ_TRY(var, expr)                                      \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = std::move(*var##_read)

// An absent name passes, since there is nothing to check. A given name is judged by its trimmed
// form, so blanks around it cannot hide a refused one; the trimmed text is used for the check
// alone, and the job still gets the name as given.
Result<void> check_dest_name(const std::optional<std::string>& name) {
  if (!name) return {};
  return util::check_entry_name(util::trim_unicode(*name));
}

// The five enqueue handlers end here, each handing over its own job struct as the `kind`. Success
// means that the queue accepted the job and gave it an id, not that anything has been transferred.
Result<Json> enqueue(transfer::TransferJobKind kind) {
  auto id = transfer::enqueue_transfer_job(std::move(kind));
  if (!id) return std::unexpected(id.error());
  return Json(*id);
}

}  // namespace

// All six rows are Sync and name no queue key, so the dispatcher runs them one at a time on its
// shared queue in arrival order. A cancel sent after an enqueue therefore runs after it.
void register_transfer_queue_commands(CommandTable& table) {
  table.add({"transfer_enqueue_local_copy", CommandKind::Sync, [](const Args& a) -> Result<Json> {
               TQ_TRY(source, a.get<std::string>("sourcePath"));
               TQ_TRY(dest_dir, a.get<std::string>("destinationDir"));
               TQ_TRY(name, a.get_optional<std::string>("destName"));
               // Despite its name, `bad` is true when the check passed, so `!bad` is the refusal.
               // It comes before the enqueue, so a refused name creates no job.
               if (auto bad = check_dest_name(name); !bad) return std::unexpected(bad.error());
               return enqueue(transfer::LocalCopy{source, dest_dir, name});
             }});
  table.add({"transfer_enqueue_sftp_download", CommandKind::Sync, [](const Args& a) -> Result<Json> {
               TQ_TRY(id, a.get<std::string>("sftpId"));
               TQ_TRY(remote, a.get<std::string>("remotePath"));
               TQ_TRY(dest_dir, a.get<std::string>("localDestDir"));
               TQ_TRY(name, a.get_optional<std::string>("destName"));
               if (auto bad = check_dest_name(name); !bad) return std::unexpected(bad.error());
               return enqueue(transfer::SftpDownload{id, remote, dest_dir, name});
             }});
  table.add({"transfer_enqueue_sftp_upload", CommandKind::Sync, [](const Args& a) -> Result<Json> {
               TQ_TRY(id, a.get<std::string>("sftpId"));
               TQ_TRY(local, a.get<std::string>("localPath"));
               TQ_TRY(dest_dir, a.get<std::string>("remoteDestDir"));
               TQ_TRY(name, a.get_optional<std::string>("destName"));
               if (auto bad = check_dest_name(name); !bad) return std::unexpected(bad.error());
               return enqueue(transfer::SftpUpload{id, local, dest_dir, name});
             }});
  table.add({"transfer_enqueue_s3_download", CommandKind::Sync, [](const Args& a) -> Result<Json> {
               transfer::S3Download job;
               // Pairs each argument name with the field it fills. The braced list needs one
               // common pair type, so each field listed here has to be a std::string. The list
               // order also decides which error is answered when several arguments are missing.
               for (auto [key, field] :
                    {std::pair{"endpoint", &job.endpoint}, std::pair{"region", &job.region},
                     std::pair{"accessKey", &job.access_key}, std::pair{"secretKey", &job.secret_key},
                     std::pair{"bucket", &job.bucket}, std::pair{"remotePath", &job.remote_path},
                     std::pair{"localDest", &job.local_dest}}) {
                 // The return inside the macro leaves the whole handler, not just the loop, so a
                 // half-filled job is never enqueued.
                 TQ_TRY(v, a.get<std::string>(key));
                 *field = std::move(v);
               }
               return enqueue(std::move(job));
             }});
  table.add({"transfer_enqueue_s3_upload", CommandKind::Sync, [](const Args& a) -> Result<Json> {
               transfer::S3Upload job;
               for (auto [key, field] :
                    {std::pair{"endpoint", &job.endpoint}, std::pair{"region", &job.region},
                     std::pair{"accessKey", &job.access_key}, std::pair{"secretKey", &job.secret_key},
                     std::pair{"bucket", &job.bucket}, std::pair{"localPath", &job.local_path},
                     std::pair{"remoteDestDir", &job.remote_dest_dir}}) {
                 TQ_TRY(v, a.get<std::string>(key));
                 *field = std::move(v);
               }
               // The optional name is read outside the loop because its type differs from that of
               // the required strings.
               TQ_TRY(name, a.get_optional<std::string>("destName"));
               if (auto bad = check_dest_name(name); !bad) return std::unexpected(bad.error());
               job.dest_name = std::move(name);
               return enqueue(std::move(job));
             }});
  table.add({"transfer_cancel_job", CommandKind::Sync, [](const Args& a) -> Result<Json> {
               TQ_TRY(id, a.get<std::string>("jobId"));
               // A failed cancel rejects the call with the queue's own error; success carries no
               // data, so the answer is null.
               if (auto r = transfer::cancel_transfer_job(id); !r) return std::unexpected(r.error());
               return Json(nullptr);
             }});
}

}  // namespace zorvyn::app
