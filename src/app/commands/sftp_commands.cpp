// The SFTP browser's commands: connect and list run as tasks on the blocking pool; the item
// commands are synchronous rows queued per session ("sftpId"), so one session's commands keep
// their order while other sessions go on.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/command_table.h"
#include "runtime/runtime.h"
#include "transfer/sftp_ops.h"
#include "transfer/sftp_session.h"

namespace zorvyn::app {
namespace {

// Maps the SFTP browser's commands onto the transfer component. Connect and list are asynchronous
// rows that run a named blocking job, while the other commands are synchronous rows that call the
// component directly and carry "sftpId" as their queue key. A handler reads all its arguments
// before it acts, so a bad argument leaves the session untouched. Results come back as text, as
// null or, for a listing, as a JSON snapshot. The session itself is held by the transfer component
// and is found by its id.
Result<Json> text(Result<std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(std::move(*r));
}

// For operations whose success carries no data; the error, if there is one, is passed on
// unchanged.
Result<Json> null(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Reads into locals first and fills the record only after every read has succeeded. The order of
// the reads decides which error a caller with several bad arguments sees.
Result<transfer::SftpConnectArgs> read_connect(const Args& a) {
  transfer::SftpConnectArgs c;
  ZORVYN_TRY(id, a.get<std::string>("sftpId"));
  ZORVYN_TRY(host, a.get<std::string>("host"));
  // Read as a 16-bit number, the full range of a TCP port.
  ZORVYN_TRY(port, a.get<uint16_t>("port"));
  ZORVYN_TRY(user, a.get<std::string>("username"));
  ZORVYN_TRY(security, a.get<std::string>("securityType"));
  // The match is exact and case-sensitive: "key" passes, while "Key" is answered with the
  // unknown-variant text. The test comes before the credentials are read, so a wrong type is
  // reported ahead of a malformed password.
  if (security != "password" && security != "key")
    return fail(
        fmt::format("invalid args `securityType` for command `{}`: unknown variant `{}`, expected `password` "
                    "or `key`",
                    a.command(), security));
  // All four credential sources are optional at this point, and none is compared with
  // securityType; whichever were sent are handed on together.
  ZORVYN_TRY(password, a.get_optional<std::string>("password"));
  ZORVYN_TRY(key_path, a.get_optional<std::string>("keyPath"));
  ZORVYN_TRY(key_value, a.get_optional<std::string>("keyValue"));
  ZORVYN_TRY(vault_id, a.get_optional<std::string>("vaultId"));
  // The locals are not used again, so their strings are moved, which avoids further copies of the
  // password and the key text.
  c.sftp_id = std::move(id);
  c.host = std::move(host);
  c.port = port;
  c.username = std::move(user);
  c.security_type = std::move(security);
  c.password = std::move(password);
  c.key_path = std::move(key_path);
  c.key_value = std::move(key_value);
  c.vault_id = std::move(vault_id);
  return c;
}

}  // namespace

void register_sftp_commands(CommandTable& table) {
  // Connect and list give no queue key, so nothing in these rows orders them against the item
  // commands. A caller that needs a listing to show a write must wait for the write's answer
  // before asking.
  table.add({"sftp_connect", CommandKind::Async, [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(args, read_connect(a));
               // The job refers to `args` on this frame, so the frame has to stay alive until
               // run_blocking returns.
               return null(runtime::run_blocking("connect", [&] { return transfer::sftp_connect(args); }));
             }});
  table.add({"sftp_list_dir", CommandKind::Async, [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               // An absent path stays absent; which folder is then listed is up to the transfer
               // component.
               ZORVYN_TRY(path, a.get_optional<std::string>("path"));
               auto snap = runtime::run_blocking("list", [&] { return transfer::sftp_list_dir(id, path); });
               if (!snap) return std::unexpected(snap.error());
               return Json(transfer::to_json(*snap));
             }});
  // The trailing "sftpId" names the argument whose value selects the queue. A disconnect therefore
  // takes its turn behind commands sent earlier for the same session and does not cut in front of
  // them.
  table.add({"sftp_disconnect", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               // Nothing is read back from this call, so the answer is null whether or not the id
               // was known.
               transfer::sftp_disconnect(id);
               return Json(nullptr);
             },
             "sftpId"});
  table.add({"sftp_copy_to_local", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(remote, a.get<std::string>("remotePath"));
               ZORVYN_TRY(dir, a.get<std::string>("localDestDir"));
               ZORVYN_TRY(name, a.get_optional<std::string>("destName"));
               // Four strings go in by position, the last one optional: source first, then the
               // target folder, then the name. The text that comes back is the answer.
               return text(transfer::sftp_copy_to_local(id, remote, dir, name));
             },
             "sftpId"});
  table.add({"sftp_copy_from_local", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(local, a.get<std::string>("localPath"));
               ZORVYN_TRY(dir, a.get<std::string>("remoteDestDir"));
               ZORVYN_TRY(name, a.get_optional<std::string>("destName"));
               // Mirrors the download: here the source is local and the folder remote, so the two
               // paths must not be exchanged.
               return text(transfer::sftp_copy_from_local(id, local, dir, name));
             },
             "sftpId"});
  table.add({"sftp_read_text_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               return text(transfer::sftp_read_text_file(id, path));
             },
             "sftpId"});
  table.add({"sftp_write_text_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               ZORVYN_TRY(content, a.get<std::string>("content"));
               // Success is answered with null, not with the written text.
               return null(transfer::sftp_write_text_file(id, path, content));
             },
             "sftpId"});
  table.add({"sftp_delete_item", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               return null(transfer::sftp_delete_item(id, path));
             },
             "sftpId"});
  table.add({"sftp_rename_item", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               // The new name travels apart from the old path, and the answer is the text returned
               // by the rename.
               ZORVYN_TRY(name, a.get<std::string>("newName"));
               return text(transfer::sftp_rename_item(id, path, name));
             },
             "sftpId"});
  table.add({"sftp_create_dir", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               // Parent and name are passed separately; joining them is left to the transfer
               // component, so no separator is handled here.
               ZORVYN_TRY(parent, a.get<std::string>("parentPath"));
               ZORVYN_TRY(name, a.get<std::string>("name"));
               return text(transfer::sftp_create_dir(id, parent, name));
             },
             "sftpId"});
  table.add({"sftp_create_file", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(parent, a.get<std::string>("parentPath"));
               ZORVYN_TRY(name, a.get<std::string>("name"));
               return text(transfer::sftp_create_file(id, parent, name));
             },
             "sftpId"});
  table.add({"sftp_set_permissions", CommandKind::Sync,
             [](const Args& a) -> Result<Json> {
               ZORVYN_TRY(id, a.get<std::string>("sftpId"));
               ZORVYN_TRY(path, a.get<std::string>("path"));
               // JSON has no octal notation, so the caller sends the plain number: permissions
               // 0644 arrive as 420 and 0755 as 493. The value is passed on without a range check
               // beyond 32 bits.
               ZORVYN_TRY(mode, a.get<uint32_t>("mode"));
               return null(transfer::sftp_set_permissions(id, path, mode));
             },
             "sftpId"});
}

}  // namespace zorvyn::app
