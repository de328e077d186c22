#pragma once
// The command table: every front-end command is one row (name, kind, handler). Components' rows are
// added by register_<component>_commands(CommandTable&) functions in src/app/commands/; the dispatcher
// knows nothing of component internals.
//
// Handlers read their arguments through Args, which words every error the same way, and return
// Result<json>: the value goes to the page, an Error's message is the rejection text.
// Sync rows run in arrival order on a serial queue (per resource when `queue_key` names the argument
// that identifies it, e.g. "sessionId"); async rows run as tasks, and blocking work inside them goes
// through runtime::run_blocking.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::app {

using Json = nlohmann::json;

enum class CommandKind { Sync, Async };

// Typed reader over one call's arguments (a JSON object keyed by camelCase names).
class Args final {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // Required value. Absent: "command {cmd} missing required key {key}"; ill-typed:
  // "invalid args `{key}` for command `{cmd}`: {cause}".
  // T: std::string, bool, integral types (range-checked), double, std::vector<T>, Json, or a record
  // type with `static Result<T> deserialize_json(const Json&)`.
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
  // Installs the handler for a known command name; the name and kind must match the command list.
  virtual void add(CommandSpec spec) = 0;
};

}  // namespace zorvyn::app
