#pragma once
// Where git runs (WorkspaceEnv) and the one error type of every git operation (GitError), whose
// display text is the only form in which it reaches the page.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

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

struct GitError {
  enum class Kind {
    NotAvailable,
    TooOld,
    NotADirectory,
    NotARepository,
    OutsideWorkspace,
    InvalidPath,
    FileTooLarge,
    SymlinkRefused,
    NoUpstream,
    AuthRequired,
    HostKeyVerification,
    TimedOut,
    EmptyCommitMessage,
    CommandFailed,
    SpawnFailed,
    Io,
  };
  Kind kind;
  // Kind-specific texts: TooOld {found, required}; path for the path kinds; AuthRequired
  // {message}; TimedOut {label}; CommandFailed {label, message}; SpawnFailed / Io {text}.
  std::string a;
  std::string b;
  std::uint64_t size = 0;
  std::uint64_t maximum = 0;

  static GitError not_available() { return {Kind::NotAvailable, {}, {}}; }
  static GitError too_old(std::string found, std::string required) {
    return {Kind::TooOld, std::move(found), std::move(required)};
  }
  static GitError outside_workspace(std::string path) {
    return {Kind::OutsideWorkspace, std::move(path), {}};
  }
  static GitError invalid_path(std::string path) { return {Kind::InvalidPath, std::move(path), {}}; }
  static GitError file_too_large(std::string path, std::uint64_t size, std::uint64_t maximum) {
    return {Kind::FileTooLarge, std::move(path), {}, size, maximum};
  }
  static GitError symlink_refused(std::string path) { return {Kind::SymlinkRefused, std::move(path), {}}; }
  static GitError no_upstream() { return {Kind::NoUpstream, {}, {}}; }
  static GitError auth_required(std::string message) { return {Kind::AuthRequired, std::move(message), {}}; }
  static GitError host_key_verification() { return {Kind::HostKeyVerification, {}, {}}; }
  static GitError timed_out(std::string label) { return {Kind::TimedOut, std::move(label), {}}; }
  static GitError empty_commit_message() { return {Kind::EmptyCommitMessage, {}, {}}; }
  static GitError command_failed(std::string label, std::string message) {
    return {Kind::CommandFailed, std::move(label), std::move(message)};
  }
  static GitError spawn_failed(std::string text) { return {Kind::SpawnFailed, std::move(text), {}}; }
  static GitError io(std::string text) { return {Kind::Io, std::move(text), {}}; }

  std::string display() const;
};

template <typename T>
using GitResult = std::expected<T, GitError>;

}  // namespace zorvyn::git
