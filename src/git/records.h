/*
 * Plain value structs carry the outcome of a git operation, and a set of to_json overloads turns
 * them into JSON values. The vector template calls to_json on each element, so a list of records
 * needs no converter of its own. The structs check nothing: whoever fills them must keep flags,
 * counts and lists in agreement.
 */
#pragma once
// The result records of the git operations and their JSON form (camelCase keys, absent optional
// values written as null, never left out).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvyn::git {

struct GitChangedFile {
  std::string path;
  std::optional<std::string> original_path;
  std::string index_status;
  std::string worktree_status;
  bool staged = false;
  bool unstaged = false;
  bool untracked = false;
  std::string status_label;
};

struct GitStatusSnapshot {
  std::string repo_root;
  // Starts as "HEAD", so a snapshot whose branch was not filled in still has a name; GitRepoInfo
  // starts with an empty one.
  std::string branch = "HEAD";
  std::optional<std::string> head_sha;
  std::optional<std::string> upstream;
  // The branch tracks nothing and `upstream` is origin's main or master standing in for the counts:
  // a push still has to name where the branch goes.
  bool upstream_is_fallback = false;
  // Both counts start at 0, so 0 and 0 alone does not show that the branch is level with another;
  // look at `upstream` too.
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool is_detached = false;
  bool truncated = false;
  std::vector<GitChangedFile> changed_files;
};

struct GitRepoInfo {
  std::string repo_root;
  std::string branch;
  std::optional<std::string> head_sha;
  std::optional<std::string> upstream;
  bool is_detached = false;
};

struct GitCommitResult {
  std::string commit_sha;
  std::string summary;
};

struct GitRefLabel {
  std::string name;
  std::string kind;  // "branch", "remote" or "tag"
  // Compares name and kind together: a branch "v1" and a tag "v1" are different labels.
  bool operator==(const GitRefLabel&) const = default;
};

struct GitRemoteInfo {
  std::string name;
  std::string url;
  bool operator==(const GitRemoteInfo&) const = default;
};

struct GitPushResult {
  std::optional<std::string> remote;
  std::optional<std::string> branch;
  // Starts as true, so code reporting that nothing was pushed has to clear it.
  bool pushed = true;
};

struct GitDiffResult {
  std::string diff_text;
  bool truncated = false;
};

struct GitDiffContentResult {
  std::string original_content;
  std::string modified_content;
  bool is_binary = false;
  std::string fallback_patch;
  bool truncated = false;
};

struct GitCommitFileChange {
  std::string path;
  std::optional<std::string> original_path;
  std::string status;
  std::string status_label;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool is_binary = false;
};

struct GitCommitStat {
  std::uint32_t files_changed = 0;
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;
  std::vector<GitCommitFileChange> file_changes;
};

struct GitLogEntry {
  std::string sha;
  std::string short_sha;
  std::string author;
  std::string author_email;
  std::int64_t timestamp_secs = 0;
  std::vector<std::string> parents;
  std::string subject;
  std::uint32_t files_changed = 0;
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;
  std::vector<GitRefLabel> refs;
};

struct DiscardEntry {
  std::string path;
  bool untracked = false;
};

nlohmann::json to_json(const GitChangedFile& v);
nlohmann::json to_json(const GitStatusSnapshot& v);
nlohmann::json to_json(const GitRepoInfo& v);
nlohmann::json to_json(const GitCommitResult& v);
nlohmann::json to_json(const GitRefLabel& v);
nlohmann::json to_json(const GitRemoteInfo& v);
nlohmann::json to_json(const GitPushResult& v);
nlohmann::json to_json(const GitDiffResult& v);
nlohmann::json to_json(const GitDiffContentResult& v);
nlohmann::json to_json(const GitCommitFileChange& v);
nlohmann::json to_json(const GitCommitStat& v);
nlohmann::json to_json(const GitLogEntry& v);

// Starting from an explicit array makes an empty list come out as [], where a default json value
// would be null. Element order is kept.
template <typename T>
nlohmann::json to_json(const std::vector<T>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}
// std::string has no to_json overload here, so the template's element call would not compile for
// it. Overload resolution prefers this non-template function for lists of strings.
inline nlohmann::json to_json(const std::vector<std::string>& list) { return nlohmann::json(list); }

}  // namespace zorvyn::git
