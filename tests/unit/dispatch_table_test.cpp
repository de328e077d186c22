// The command table against the front end's list: names, kinds and order are a contract with the
// page, and every listed name must answer, whether its component has landed or not.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/command_list.h"
#include "app/dispatcher.h"
#include "app/headless_host.h"

namespace zorvyn::app {
namespace {

struct Group {
  CommandKind kind;
  std::vector<std::string> names;
};

// Registration order, grouped as the front end's command reference lists them.
std::vector<std::pair<std::string, CommandKind>> expected_commands() {
  const auto S = CommandKind::Sync;
  const auto A = CommandKind::Async;
  const std::vector<Group> groups = {
      {S,
       {"clipboard_write", "terminal_create", "terminal_input", "terminal_resize",
        "terminal_set_flow_control", "terminal_close", "get_local_shells", "get_terminal_cwd",
        "ssh_accept_fingerprint", "ssh_remove_known_host"}},
      {A, {"ssh_generate_keypair"}},
      {S,
       {"ssh_derive_public_key", "config_load", "config_load_with_first_run_flag", "config_save",
        "config_read_raw", "config_save_raw", "config_move_aside"}},
      {A, {"transfer_list_local_dir"}},
      {S,
       {"transfer_stat_items", "transfer_copy_local_item", "transfer_enqueue_local_copy",
        "transfer_enqueue_sftp_download", "transfer_enqueue_sftp_upload", "transfer_enqueue_s3_download",
        "transfer_enqueue_s3_upload", "transfer_cancel_job", "transfer_read_text_file",
        "transfer_write_text_file", "read_file_data", "read_file_base64", "transfer_delete_item",
        "transfer_rename_item", "transfer_create_dir", "transfer_create_file", "transfer_set_permissions"}},
      {A, {"sftp_connect"}},
      {S, {"sftp_disconnect"}},
      {A, {"sftp_list_dir"}},
      {S,
       {"sftp_copy_to_local", "sftp_copy_from_local", "sftp_read_text_file", "sftp_write_text_file",
        "sftp_delete_item", "sftp_rename_item", "sftp_create_dir", "sftp_create_file",
        "sftp_set_permissions"}},
      {A, {"start_watch_dir"}},
      {S, {"stop_watch_dir"}},
      {A, {"search_text"}},
      {S, {"vault_auto_unlock", "vault_unlock", "vault_set_entries", "vault_change_password"}},
      {A, {"tunnel_start", "tunnel_stop", "tunnel_list", "tunnel_start_all_enabled"}},
      {S, {"audit_log_read", "audit_log_clear"}},
      {A,
       {"s3_list_buckets", "s3_list_dir", "s3_test_connection", "s3_download_file", "s3_upload_file",
        "s3_delete_object", "s3_rename_object", "s3_create_folder", "s3_create_file", "s3_read_text_file",
        "s3_write_text_file", "ftp_connect"}},
      {S, {"ftp_disconnect"}},
      {A, {"ftp_list_dir"}},
      {S,
       {"ftp_download_file", "ftp_upload_file", "ftp_delete_item", "ftp_rename_item", "ftp_create_dir",
        "ftp_create_file", "ftp_read_text_file", "ftp_write_text_file"}},
      {A, {"ftp_test_connection"}},
      {S,
       {"updater_supported", "set_menu_enabled", "open_url", "account_read_token", "account_write_token",
        "account_delete_token", "account_console_url", "mcp_server_start", "mcp_server_stop",
        "mcp_server_status", "install_mcp_claude", "install_mcp_cursor", "install_mcp_opencode",
        "install_mcp_codex", "get_executable_path"}},
      {A,
       {"db_test_connection",
        "db_connect",
        "db_disconnect",
        "db_list_databases",
        "db_list_schemas",
        "db_list_objects",
        "db_get_table_columns",
        "db_query_table",
        "db_execute_query",
        "db_update_row",
        "db_insert_row",
        "git_resolve_repo",
        "git_status",
        "git_diff",
        "git_diff_content",
        "git_stage",
        "git_unstage",
        "git_discard",
        "git_commit",
        "git_push",
        "git_list_refs",
        "git_list_remotes",
        "git_push_set_upstream",
        "git_pull",
        "git_fetch",
        "git_log",
        "git_check_ignore",
        "git_commit_stat",
        "db_delete_rows",
        "db_batch_save",
        "notes_init",
        "notes_list",
        "notes_tree",
        "notes_count",
        "notes_read",
        "notes_write",
        "notes_create",
        "notes_create_dir",
        "notes_rename",
        "notes_delete",
        "notes_delete_dir",
        "notes_search",
        "notes_backlinks",
        "notes_tags",
        "notes_reindex",
        "notes_attach_write"}},
      {S, {"theme_list_custom", "theme_save_custom", "theme_delete_custom"}},
  };
  std::vector<std::pair<std::string, CommandKind>> out;
  for (const auto& g : groups)
    for (const auto& n : g.names) out.emplace_back(n, g.kind);
  return out;
}

TEST(DispatchTable, HoldsTheFrontEndsCommandsInRegistrationOrder) {
  const auto expected = expected_commands();
  const auto list = command_list();
  ASSERT_EQ(expected.size(), 148u);
  ASSERT_EQ(list.size(), expected.size());
  std::size_t sync = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, expected[i].first) << "row " << i + 1;
    EXPECT_EQ(list[i].kind, expected[i].second) << list[i].name;
    if (list[i].kind == CommandKind::Sync) ++sync;
  }
  EXPECT_EQ(sync, 78u);
  EXPECT_EQ(list.size() - sync, 70u);
}

TEST(DispatchTable, ComponentsRegisterOnlyListedNamesOnceWithTheirKind) {
  EXPECT_TRUE(command_dispatcher().registration_errors().empty());

  Dispatcher local(runtime::shared_runtime());
  auto ok = [](const Args&) -> Result<Json> { return Json(); };
  local.add({"git_status", CommandKind::Async, ok});
  local.add({"no_such_command", CommandKind::Sync, ok});
  local.add({"git_log", CommandKind::Sync, ok});
  local.add({"git_status", CommandKind::Async, ok});
  local.add({"terminal_input", CommandKind::Sync, Handler{}});
  EXPECT_EQ(local.registration_errors(),
            (std::vector<std::string>{
                "`no_such_command` is not a command name", "`git_log` is asynchronous in the command list",
                "`git_status` is registered twice", "`terminal_input` has no handler"}));
  EXPECT_TRUE(local.installed("git_status"));
  EXPECT_FALSE(local.installed("git_log"));
}

TEST(DispatchTable, EveryListedNameAnswersAndOthersAreNotFound) {
  HeadlessHost host;
  Dispatcher& dispatcher = command_dispatcher();
  for (const auto& info : command_list()) {
    if (dispatcher.installed(info.name)) continue;  // served by its component: tested there
    const Answer a = host.call(info.name, Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), std::string(info.name) + " is not available in this build");
  }
  for (const std::string name : {"Config_load", " config_load", "config_load ", "", "nope"}) {
    bool handled = true;
    std::string error;
    handled = dispatcher.dispatch(name, Json::object(), [&](Answer a) { error = a.error(); });
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(error, "Command " + name + " not found");
  }
  EXPECT_EQ(host.extra_answers(), 0u);
}

}  // namespace
}  // namespace zorvyn::app
