#include "git/error.h"

#include <fmt/format.h>

namespace zorvyn::git {

WorkspaceEnv parse_workspace_env(const std::optional<std::string>& text) {
  if (!text || *text == "local") return WorkspaceEnv::local();
  if (*text == "wsl") return WorkspaceEnv::wsl(std::nullopt);
  if (text->starts_with("wsl:")) return WorkspaceEnv::wsl(text->substr(4));
  return WorkspaceEnv::local();
}

std::string environment_key(const WorkspaceEnv& env) {
  if (env.kind == WorkspaceEnv::Kind::Local) return "local";
  if (!env.distro || env.distro->empty()) return "wsl";
  return "wsl:" + *env.distro;
}

std::string GitError::display() const {
  switch (kind) {
    case Kind::NotAvailable:
      return "git is not available on PATH. Install Git and retry.";
    case Kind::TooOld:
      return fmt::format("git {} is too old; Zorvyn needs git {} or newer.", a, b);
    case Kind::NotADirectory:
      return "not a directory: " + a;
    case Kind::NotARepository:
      return "not a git repository: " + a;
    case Kind::OutsideWorkspace:
      return "path is outside the authorized workspace: " + a;
    case Kind::InvalidPath:
      return "invalid path: " + a;
    case Kind::FileTooLarge:
      return fmt::format("file too large to diff ({} bytes, max {}): {}", size, maximum, a);
    case Kind::SymlinkRefused:
      return "refusing to follow symlink: " + a;
    case Kind::NoUpstream:
      return "no upstream configured. Run `git push -u origin <branch>` first.";
    case Kind::AuthRequired:
      return fmt::format("authentication required: {}. Configure a credential helper or SSH key.", a);
    case Kind::HostKeyVerification:
      return "host key verification failed. Run the command once to trust the host.";
    case Kind::TimedOut:
      return a + " timed out";
    case Kind::EmptyCommitMessage:
      return "commit message cannot be empty";
    case Kind::CommandFailed:
      return b.empty() ? a : a + ": " + b;
    case Kind::SpawnFailed:
      return "failed to spawn git: " + a;
    case Kind::Io:
      return "io error: " + a;
  }
  return "unknown git error";
}

}  // namespace zorvyn::git
