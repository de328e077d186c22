/*
 * Turns the text form of a git environment into a WorkspaceEnv and back into a cache key, and
 * words the errors of git operations. Parsing and key building meet in the distro rule: an absent
 * and an empty name both mean the default distribution. The error builders only format text and
 * keep no state.
 */
#include "git/error.h"

#include <fmt/format.h>

namespace zorvyn::git {

WorkspaceEnv parse_workspace_env(const std::optional<std::string>& text) {
  if (!text || *text == "local") return WorkspaceEnv::local();
  if (*text == "wsl") return WorkspaceEnv::wsl(std::nullopt);
  // The prefix is four characters long, so "wsl:dev" gives the distro "dev". A bare "wsl:" gives
  // an empty name, not an absent one.
  if (text->starts_with("wsl:")) return WorkspaceEnv::wsl(text->substr(4));
  return WorkspaceEnv::local();
}

std::string environment_key(const WorkspaceEnv& env) {
  if (env.kind == WorkspaceEnv::Kind::Local) return "local";
  // An empty name must share the key of an absent one; otherwise "wsl" and "wsl:" would fill two
  // cache entries for the same default distribution.
  if (!env.distro || env.distro->empty()) return "wsl";
  return "wsl:" + *env.distro;
}

namespace errors {

Error not_available() { return {"git is not available on PATH. Install Git and retry."}; }
Error too_old(std::string_view found, std::string_view required) {
  return {fmt::format("git {} is too old; Zorvyn needs git {} or newer.", found, required)};
}
Error outside_workspace(std::string_view path) {
  return {fmt::format("path is outside the authorized workspace: {}", path)};
}
Error file_too_large(std::string_view path, std::uint64_t size, std::uint64_t maximum) {
  return {fmt::format("file too large to diff ({} bytes, max {}): {}", size, maximum, path)};
}
Error symlink_refused(std::string_view path) { return {fmt::format("refusing to follow symlink: {}", path)}; }
Error no_upstream() { return {"no upstream configured. Run `git push -u origin <branch>` first."}; }
Error auth_required(std::string_view message) {
  return {fmt::format("authentication required: {}. Configure a credential helper or SSH key.", message)};
}
Error host_key_verification() {
  return {"host key verification failed. Run the command once to trust the host."};
}
Error timed_out(std::string_view label) { return {fmt::format("{} timed out", label)}; }
Error empty_commit_message() { return {"commit message cannot be empty"}; }
Error command_failed(std::string_view label, std::string_view message) {
  if (message.empty()) return {std::string(label)};
  return {fmt::format("{}: {}", label, message)};
}
Error spawn_failed(std::string_view text) { return {fmt::format("failed to spawn git: {}", text)}; }
Error io(std::string_view text) { return {fmt::format("io error: {}", text)}; }

}  // namespace errors

}  // namespace zorvyn::git
