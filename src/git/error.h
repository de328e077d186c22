#pragma once
// Where git runs (WorkspaceEnv) and the errors of git operations, whose text is the only form in
// which they reach the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::git {

struct WorkspaceEnv {
  enum class Kind { Local, Wsl };
  Kind kind = Kind::Local;
  std::optional<std::string> distro;  // Wsl only; empty or absent means the default distribution

  static WorkspaceEnv local() { return {}; }
  static WorkspaceEnv wsl(std::optional<std::string> d) { return {Kind::Wsl, std::move(d)}; }
};

// "local" or absent gives Local, "wsl" Wsl, "wsl:<distro>" Wsl with that distro; anything else
// Local. Exact, case-sensitive; never fails.
WorkspaceEnv parse_workspace_env(const std::optional<std::string>& text);

// "local", "wsl" or "wsl:<distro>": the key of the per-environment caches.
std::string environment_key(const WorkspaceEnv& env);

// The failures of git operations, worded as the page shows them. Nothing branches on which one it
// was, so they are all ErrorKind::Other.
namespace errors {
Error not_available();
Error too_old(std::string_view found, std::string_view required);
Error outside_workspace(std::string_view path);
Error file_too_large(std::string_view path, std::uint64_t size, std::uint64_t maximum);
Error symlink_refused(std::string_view path);
Error no_upstream();
Error auth_required(std::string_view message);
Error host_key_verification();
Error timed_out(std::string_view label);  // "<label> timed out"
Error empty_commit_message();
// "<label>: <message>", or the label alone for an empty message.
Error command_failed(std::string_view label, std::string_view message);
Error spawn_failed(std::string_view text);
Error io(std::string_view text);
}  // namespace errors

}  // namespace zorvyn::git
