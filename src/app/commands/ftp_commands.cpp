// The FTP browser's commands: connect, list and test run their network work on the blocking pool
// under their own operation word (for the "task panicked" text); the item commands are sync rows
// queued per `ftpId`, so one session's commands keep their order.
#include "app/command_table.h"
#include "ftp/ftp_items.h"
#include "ftp/ftp_session.h"
#include "runtime/runtime.h"

namespace zorvyn::app {
namespace {

// Maps the page's FTP commands onto the ftp:: functions. Each handler reads its arguments by key,
// makes one ftp:: call and shapes the outcome as JSON. `answer` does the shaping where the result
// is void or converts directly to Json; the listing and the connection test convert their records
// themselves. No state is kept here: a session is known by the `ftpId` text that is handed on with
// each call except the connection test.
template <typename T>
Result<Json> answer(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  // The branch must be chosen at compile time, because a void result has no value to move and the
  // other branch would not compile for it.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    // Builds the Json straight from the value, so T has to be a type that Json converts by itself.
    return Json(std::move(*r));
  }
}

}  // namespace

void register_ftp_commands(CommandTable& table) {
  // Connecting has no queue key, unlike the item commands below. Password and vault id are both
  // optional, and which of them is used is left to ftp_connect.
  table.add({"ftp_connect", CommandKind::Async, [](const Args& a) -> Result<Json> {
               ftp::FtpConnectArgs c;
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(host, a.get<std::string>("host"));
               ZORVYN_TRY(port, a.get<uint16_t>("port"));
               ZORVYN_TRY(user, a.get<std::string>("username"));
               ZORVYN_TRY(password, a.get_optional<std::string>("password"));
               ZORVYN_TRY(vault_id, a.get_optional<std::string>("vaultId"));
               // Filled by position, so this order has to match the field order of FtpConnectArgs.
               // Several neighbours are strings, and swapping two of them would still compile.
               c = {std::move(id),   std::move(host),     port,
                    std::move(user), std::move(password), std::move(vault_id)};
               // The lambda refers to the local `c`, which works because run_blocking hands back
               // the finished result before this handler returns.
               return answer(runtime::run_blocking("connect", [&] { return ftp::ftp_connect(c); }));
             }});
  // Answers null once the call returns; no outcome of the disconnect is reported to the page.
  table.add({"ftp_disconnect", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ftp::ftp_disconnect(id);
               return Json(nullptr);
             },
             "ftpId"});
  // A missing path is passed on as an empty optional, so no default folder is chosen here.
  table.add({"ftp_list_dir", CommandKind::Async, [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(path, a.get_optional<std::string>("path"));
               auto listed = runtime::run_blocking("list", [&] { return ftp::ftp_list_dir(id, path); });
               if (!listed) return std::unexpected(listed.error());
               // A listing is a record type that needs transfer::to_json, which is why `answer` is
               // not used.
               return Json(transfer::to_json(*listed));
             }});
  // Takes the host and login directly and no `ftpId`, so the test names no session and can be
  // called before one exists.
  table.add({"ftp_test_connection", CommandKind::Async, [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(host, a.get<std::string>("host"));
               ZORVYN_TRY(port, a.get<uint16_t>("port"));
               ZORVYN_TRY(user, a.get<std::string>("username"));
               ZORVYN_TRY(password, a.get_optional<std::string>("password"));
               ZORVYN_TRY(vault_id, a.get_optional<std::string>("vaultId"));
               // The captured arguments are locals of this handler and stay valid until
               // run_blocking returns.
               auto tested = runtime::run_blocking("test connection", [&] {
                 return ftp::ftp_test_connection(host, port, user, password, vault_id);
               });
               if (!tested) return std::unexpected(tested.error());
               // The test result brings its own to_json, and its value becomes the answer as it
               // stands.
               return tested->to_json();
             }});
  // The trailing "ftpId" names the argument that selects the queue. It must be spelled like the
  // key read in the body, or calls for one session would no longer be queued together.
  table.add({"ftp_download_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(remote, a.get<std::string>("remotePath"));
               ZORVYN_TRY(dest_dir, a.get<std::string>("localDestDir"));
               ZORVYN_TRY(dest_name, a.get_optional<std::string>("destName"));
               return answer(ftp::ftp_download_file(id, remote, dest_dir, dest_name));
             },
             "ftpId"});
  // The mirror of the download: the source is now the local path and the folder is on the server.
  // All the path arguments are strings, so the compiler does not catch a swapped pair.
  table.add({"ftp_upload_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(local, a.get<std::string>("localPath"));
               ZORVYN_TRY(dest_dir, a.get<std::string>("remoteDestDir"));
               ZORVYN_TRY(dest_name, a.get_optional<std::string>("destName"));
               return answer(ftp::ftp_upload_file(id, local, dest_dir, dest_name));
             },
             "ftpId"});
  table.add({"ftp_delete_item", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               ZORVYN_TRY(is_dir, a.get_optional<bool>("isDir"));
               // Without `isDir` the item is deleted as a file; a page that wants a folder removed
               // has to send true.
               return answer(ftp::ftp_delete_item(id, path, is_dir.value_or(false)));
             },
             "ftpId"});
  // The new name travels apart from the old path, and how the two combine is up to
  // ftp_rename_item.
  table.add({"ftp_rename_item", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               ZORVYN_TRY(new_name, a.get<std::string>("newName"));
               return answer(ftp::ftp_rename_item(id, path, new_name));
             },
             "ftpId"});
  // Parent folder and name are passed separately, as in ftp_create_file, so no remote path is put
  // together in this file.
  table.add({"ftp_create_dir", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(parent, a.get<std::string>("parentPath"));
               ZORVYN_TRY(name, a.get<std::string>("name"));
               return answer(ftp::ftp_create_dir(id, parent, name));
             },
             "ftpId"});
  table.add({"ftp_create_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(parent, a.get<std::string>("parentPath"));
               ZORVYN_TRY(name, a.get<std::string>("name"));
               return answer(ftp::ftp_create_file(id, parent, name));
             },
             "ftpId"});
  // Queued with the session's other item commands, so a read sent after a write to the same
  // `ftpId` runs after it.
  table.add({"ftp_read_text_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               return answer(ftp::ftp_read_text_file(id, path));
             },
             "ftpId"});
  // The content is a required argument and arrives whole in a single call. There is no encoding
  // argument, unlike the local transfer_write_text_file.
  table.add({"ftp_write_text_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("ftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               ZORVYN_TRY(content, a.get<std::string>("content"));
               return answer(ftp::ftp_write_text_file(id, path, content));
             },
             "ftpId"});
}

}  // namespace zorvyn::app
