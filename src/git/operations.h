#pragma once
// The working bodies of the git commands. Each starts with ensure_git_available, runs git through
// run_git in the repository root and returns its record or an error worded for the page.
// Blocking: call them from the blocking pool. Paths from the page always reach git as literal paths
// (no pathspec magic, no wildcards), after "--".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/error.h"
#include "git/records.h"

namespace zorvyn::git {

// Working-file limit of diff_content, and the binary test's window.
inline constexpr std::uint64_t kMaxDiffFileBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kBinaryProbeBytes = 8192;

Result<GitStatusSnapshot> read_status(const std::string& repo_root, const WorkspaceEnv& env);
// nullopt: the folder lies in no repository.
Result<std::optional<GitRepoInfo>> resolve_repo(const std::string& cwd, const WorkspaceEnv& env);

Result<GitDiffResult> diff_file(const std::string& repo_root, const std::optional<std::string>& path,
                                bool staged, const WorkspaceEnv& env);
Result<GitDiffContentResult> diff_content(const std::string& repo_root, const std::string& path, bool staged,
                                          const WorkspaceEnv& env);

Result<void> stage_paths(const std::string& repo_root, const std::vector<std::string>& paths,
                         const WorkspaceEnv& env);
Result<void> unstage_paths(const std::string& repo_root, const std::vector<std::string>& paths,
                           const WorkspaceEnv& env);
Result<void> discard_changes(const std::string& repo_root, const std::vector<DiscardEntry>& entries,
                             const WorkspaceEnv& env);
Result<GitCommitResult> create_commit(const std::string& repo_root, const std::string& message,
                                      const WorkspaceEnv& env);

Result<std::vector<GitRefLabel>> list_refs(const std::string& repo_root, const WorkspaceEnv& env);
Result<GitCommitStat> commit_stat(const std::string& repo_root, const std::string& sha,
                                  const WorkspaceEnv& env);
// The paths as sent that git reports as ignored, each once, in git's order.
Result<std::vector<std::string>> check_ignore(const std::string& repo_root,
                                              const std::vector<std::string>& paths, const WorkspaceEnv& env);

Result<std::vector<GitRemoteInfo>> list_remotes(const std::string& repo_root, const WorkspaceEnv& env);
Result<GitPushResult> push_current(const std::string& repo_root, const WorkspaceEnv& env);
Result<GitPushResult> push_set_upstream(const std::string& repo_root, const std::string& remote,
                                        const std::string& branch, const WorkspaceEnv& env);
Result<void> pull_ff_only(const std::string& repo_root, const WorkspaceEnv& env);
Result<void> fetch_prune(const std::string& repo_root, const WorkspaceEnv& env);

struct LogQuery {
  std::optional<std::uint32_t> limit{};
  std::optional<std::string> before_sha{};
  std::optional<std::uint32_t> skip{};
  std::optional<std::string> scope{};
};
Result<std::vector<GitLogEntry>> list_log(const std::string& repo_root, const LogQuery& query,
                                          const WorkspaceEnv& env);
// Test hook: pages below the first come from git log --skip itself, as without the kept walk.
void set_log_walk_cache_for_testing(bool on);

}  // namespace zorvyn::git
