#pragma once
// The command table: every front-end command is one row (name, kind, handler). Components' rows are
// added by register_<component>_commands(CommandTable&) functions in src/app/commands/; the dispatcher
// knows nothing of component internals.
//
// Handlers read their arguments through Args, which words every error the same way, and return
// Result<json>: the value goes to the page, an Error's message is the rejection text. A handler that
// throws is answered "<command> task panicked: <cause>".
// No handler runs on the GTK thread or on a runtime worker: every body runs on the blocking pool, so
// it may block. Sync rows run in arrival order on a serial queue (per resource when `queue_key` names
// the argument that identifies it, e.g. "sessionId"; all other sync rows share one queue); async rows
// run as independent tasks. Blocking work inside them goes through runtime::run_blocking, which
// names the operation in the "task panicked" text.
//
// A component's rows, e.g. in src/app/commands/git_commands.cpp (plus the line
// COMMAND_COMPONENT(git) in src/app/command_components.def):
//
//   void register_git_commands(CommandTable& table) {
//     table.add({"git_status", CommandKind::Async, [](const Args& args) -> Result<Json> {
//       auto root = args.get<std::string>("repoRoot");
//       if (!root) return std::unexpected(root.error());
//       return git::status_json(*root);
//     }});
//     table.add({"sftp_delete_item", CommandKind::Sync, sftp_delete_item, "sftpId"});
//   }
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::app {

// The one JSON type of every answer: its objects keep keys sorted, the order the page has always
// received. A component whose value is also written to a file or sent to a peer in its own key order
// builds nlohmann::ordered_json; Json(value) converts it (a tree copy, never a text round trip).
using Json = nlohmann::json;

enum class CommandKind { Sync, Async };

// Typed reader over one call's arguments (a JSON object keyed by camelCase names).
class Args final {
 public:
  // `args` is the call's payload: normally an object; a Json binary value stands for a raw-bytes
  // payload.
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // Every error reads "invalid args `{key}` for command `{cmd}`: {cause}", the cause being
  //   "command {cmd} missing required key {key}" when absent (or the payload is not an object),
  //   "command {cmd} expected a value for key {key} but the IPC call used a bytes payload",
  //   or the reader's text of util/json_read.h ("invalid type: ...", "invalid value: ...", or the
  //   record's own first error).
  // T: std::string, bool, fixed-width integers (range-checked), double, std::vector<T>, Json, or a
  // record type with `static Result<T> deserialize_json(const Json&)`.
  template <typename T>
  Result<T> get(std::string_view key) const;

  // Optional value: absent or null gives std::nullopt; ill-typed fails as above.
  template <typename T>
  Result<std::optional<T>> get_optional(std::string_view key) const;

  std::string_view command() const { return command_; }
  const Json& raw() const { return args_; }

 private:
  std::string_view command_;
  const Json& args_;
};

using Handler = std::function<Result<Json>(const Args&)>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  Handler handler;
  std::string_view queue_key = {};  // sync rows: argument naming the resource whose queue they use
};

class CommandTable {
 public:
  virtual ~CommandTable() = default;
  // Installs the handler for a known command name; the name and kind must match the command list
  // (app/command_list.h). A mismatch or a second handler for one name is a registration error,
  // reported on standard error and by Dispatcher::registration_errors().
  virtual void add(CommandSpec spec) = 0;
};

}  // namespace zorvyn::app

#include "app/command_args_impl.h"
