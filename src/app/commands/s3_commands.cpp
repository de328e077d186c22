// The S3 browser's commands: each reads its arguments in the documented order, runs its S3 work
// on the blocking pool under its own operation word (for the "task panicked" text) and answers.
#include "app/command_table.h"
#include "runtime/runtime.h"
#include "s3/s3.h"

namespace zorvyn::app {
namespace {

using s3::S3ConnectionArgs;

// Connects the S3 browser's commands to the s3 component. A handler first gathers the connection
// fields, then its own arguments, and leaves at the first read that fails, before any S3 work
// starts. It then passes a job and a converter to one shared template, which runs the job,
// forwards its error or turns its value into JSON. The S3_TRY macro does the early exits: it
// expands to several statements and declares two locals, `var` and `var_read`, so it needs a
// braced scope and a fresh name on each use.
#define S3_TRY(var, expr)                                      \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = std::move(*var##_read)

// endpoint, region, accessKey, secretKey and (unless `with_bucket` is false) bucket, in order.
Result<S3ConnectionArgs> read_connection(const Args& a, bool with_bucket = true) {
  // Fields are filled one by one, and the half-filled record is dropped if a read fails. With both
  // region and secretKey missing, the error names region, since it comes first.
  S3ConnectionArgs c;
  for (auto [key, field] : {std::pair{"endpoint", &c.endpoint}, std::pair{"region", &c.region},
                            std::pair{"accessKey", &c.access_key}, std::pair{"secretKey", &c.secret_key},
                            std::pair{"bucket", &c.bucket}}) {
    // Compares addresses, not text, to recognise the bucket entry. The break skips nothing else
    // only because bucket is last in the list; a field added after it would be skipped as well.
    if (!with_bucket && field == &c.bucket) break;
    auto v = a.get<std::string>(key);
    if (!v) return std::unexpected(v.error());
    *field = std::move(*v);
  }
  return c;
}

// Runs `job` on the blocking pool; its Result<T> becomes the answer through `to_json`.
template <typename F, typename ToJson>
Result<Json> blocking(std::string_view operation, F&& job, ToJson&& to_json) {
  // Waits for the job's outcome, which is why the handlers can let their jobs capture locals by
  // reference.
  auto out = runtime::run_blocking(operation, std::forward<F>(job));
  if (!out) return std::unexpected(out.error());
  // Decided at compile time: a job without a value has nothing to dereference, so the converter is
  // neither called nor compiled against it.
  if constexpr (std::is_void_v<typename decltype(out)::value_type>) {
    return Json(nullptr);
  } else {
    return to_json(*out);
  }
}

// For values that Json can be built from directly, without a to_json function of the s3 component.
const auto as_is = [](const auto& v) { return Json(v); };
// A placeholder for jobs without a value. It takes no argument, so pairing it with a job that
// yields one fails to compile.
const auto as_null = [] {};

}  // namespace

void register_s3_commands(CommandTable& table) {
  table.add({"s3_list_dir", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               // This and the next three stay optional and reach the s3 call as they are, so no
               // default for path, delimiter, token or page size is chosen here.
               S3_TRY(path, a.get_optional<std::string>("path"));
               S3_TRY(delimiter, a.get_optional<std::string>("delimiter"));
               S3_TRY(token, a.get_optional<std::string>("continuationToken"));
               S3_TRY(max_keys, a.get_optional<uint32_t>("maxKeys"));
               return blocking(
                   "list", [&] { return s3::s3_list_dir(conn, path, delimiter, token, max_keys); },
                   [](const s3::S3DirSnapshot& s) { return Json(s3::to_json(s)); });
             }});
  table.add({"s3_list_buckets", CommandKind::Async, [](const Args& a) -> Result<Json> {
               // Listing buckets comes before one is chosen, so bucket is not demanded; it keeps
               // its initial value in the connection record.
               S3_TRY(conn, read_connection(a, false));
               return blocking(
                   "list buckets", [&] { return s3::s3_list_buckets(conn); }, as_is);
             }});
  table.add({"s3_test_connection", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a, false));
               // Bucket is read here as optional and passed beside the connection. Had
               // read_connection read it, a test without a bucket would fail with an argument
               // error.
               S3_TRY(bucket, a.get_optional<std::string>("bucket"));
               return blocking(
                   "test connection", [&] { return s3::s3_test_connection(conn, bucket); },
                   [](const s3::S3TestResult& r) { return Json(s3::to_json(r)); });
             }});
  table.add({"s3_create_file", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(remote, a.get<std::string>("remotePath"));
               // The job yields no value, so the answer is null; the caller already knows the path
               // it sent.
               return blocking(
                   "create file", [&] { return s3::s3_create_file(conn, remote); }, as_null);
             }});
  table.add({"s3_create_folder", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(remote, a.get<std::string>("remotePath"));
               return blocking(
                   "create folder", [&] { return s3::s3_create_folder(conn, remote); }, as_null);
             }});
  table.add({"s3_read_text_file", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(remote, a.get<std::string>("remotePath"));
               // The file's text is the whole answer, given as a JSON value with no object around
               // it.
               return blocking(
                   "read", [&] { return s3::s3_read_text_file(conn, remote); }, as_is);
             }});
  table.add({"s3_write_text_file", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(remote, a.get<std::string>("remotePath"));
               // Content is required, but an empty string is still a string, so it passes this
               // read.
               S3_TRY(content, a.get<std::string>("content"));
               return blocking(
                   "write", [&] { return s3::s3_write_text_file(conn, remote, content); }, as_null);
             }});
  table.add({"s3_upload_file", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(local, a.get<std::string>("localPath"));
               S3_TRY(dest_dir, a.get<std::string>("remoteDestDir"));
               // Absent destName is passed on as absent; the name used in that case is decided by
               // the upload call.
               S3_TRY(dest_name, a.get_optional<std::string>("destName"));
               return blocking(
                   "upload", [&] { return s3::s3_upload_file(conn, local, dest_dir, dest_name); }, as_is);
             }});
  table.add({"s3_delete_object", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(remote, a.get<std::string>("remotePath"));
               // A missing isDir is treated as false when the job runs, so a caller deleting a
               // folder has to say so.
               S3_TRY(is_dir, a.get_optional<bool>("isDir"));
               return blocking(
                   "delete",
                   [&] { return s3::s3_delete_object_blocking(conn, remote, is_dir.value_or(false)); },
                   as_null);
             }});
  table.add(
      {"s3_rename_object", CommandKind::Async, [](const Args& a) -> Result<Json> {
         S3_TRY(conn, read_connection(a));
         S3_TRY(remote, a.get<std::string>("remotePath"));
         S3_TRY(new_name, a.get<std::string>("newName"));
         // Follows the same rule as delete: without isDir the path is handled as a single object,
         // not a folder.
         S3_TRY(is_dir, a.get_optional<bool>("isDir"));
         return blocking(
             "rename",
             [&] { return s3::s3_rename_object_blocking(conn, remote, new_name, is_dir.value_or(false)); },
             as_is);
       }});
  table.add({"s3_download_file", CommandKind::Async, [](const Args& a) -> Result<Json> {
               S3_TRY(conn, read_connection(a));
               S3_TRY(remote, a.get<std::string>("remotePath"));
               // Read last, so a request that lacks both paths reports remotePath.
               S3_TRY(local, a.get<std::string>("localDest"));
               return blocking(
                   "download", [&] { return s3::s3_download_file_blocking(conn, remote, local); }, as_is);
             }});
}

}  // namespace zorvyn::app
