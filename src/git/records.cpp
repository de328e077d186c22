/*
 * Turns the git records into JSON objects, with one to_json overload for each record type. The
 * keys are written out by hand, so renaming a struct field does not change what readers of the
 * JSON see, while changing a key does. Records that hold lists pass them to to_json in turn, and
 * optional texts go through opt.
 */
#include "git/records.h"

namespace zorvyn::git {
namespace {
// An absent value becomes null and its key stays in the object, so readers can tell it from an
// empty string.
nlohmann::json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::json to_json(const GitChangedFile& v) {
  // A braced list whose elements are all pairs starting with a string becomes an object in
  // nlohmann::json, not an array. Its default object type sorts by key, so the order written here
  // does not set the output order.
  return {{"path", v.path},
          {"originalPath", opt(v.original_path)},
          {"indexStatus", v.index_status},
          {"worktreeStatus", v.worktree_status},
          {"staged", v.staged},
          {"unstaged", v.unstaged},
          {"untracked", v.untracked},
          {"statusLabel", v.status_label}};
}

nlohmann::json to_json(const GitStatusSnapshot& v) {
  // headSha and upstream may be null; branch is written as it stands, even when isDetached is
  // true.
  return {{"repoRoot", v.repo_root},
          {"branch", v.branch},
          {"headSha", opt(v.head_sha)},
          {"upstream", opt(v.upstream)},
          {"ahead", v.ahead},
          {"behind", v.behind},
          {"upstreamIsFallback", v.upstream_is_fallback},
          {"isDetached", v.is_detached},
          {"truncated", v.truncated},
          {"changedFiles", to_json(v.changed_files)}};
}

nlohmann::json to_json(const GitRepoInfo& v) {
  return {{"repoRoot", v.repo_root},
          {"branch", v.branch},
          {"headSha", opt(v.head_sha)},
          {"upstream", opt(v.upstream)},
          {"isDetached", v.is_detached}};
}

nlohmann::json to_json(const GitCommitResult& v) {
  return {{"commitSha", v.commit_sha}, {"summary", v.summary}};
}
nlohmann::json to_json(const GitRefLabel& v) { return {{"name", v.name}, {"kind", v.kind}}; }
nlohmann::json to_json(const GitRemoteInfo& v) { return {{"name", v.name}, {"url", v.url}}; }
nlohmann::json to_json(const GitPushResult& v) {
  // remote and branch may each be null, whatever `pushed` says.
  return {{"remote", opt(v.remote)}, {"branch", opt(v.branch)}, {"pushed", v.pushed}};
}
nlohmann::json to_json(const GitDiffResult& v) {
  // Strings are stored unchecked, and nlohmann's dump() throws on invalid UTF-8 by default, so the
  // text has to be valid before it gets here.
  return {{"diffText", v.diff_text}, {"truncated", v.truncated}};
}
nlohmann::json to_json(const GitDiffContentResult& v) {
  // All five keys are written whatever isBinary says; choosing between the contents and the patch
  // is left to the reader.
  return {{"originalContent", v.original_content},
          {"modifiedContent", v.modified_content},
          {"isBinary", v.is_binary},
          {"fallbackPatch", v.fallback_patch},
          {"truncated", v.truncated}};
}
nlohmann::json to_json(const GitCommitFileChange& v) {
  return {{"path", v.path},         {"originalPath", opt(v.original_path)},
          {"status", v.status},     {"statusLabel", v.status_label},
          {"added", v.added},       {"removed", v.removed},
          {"isBinary", v.is_binary}};
}
nlohmann::json to_json(const GitCommitStat& v) {
  // The totals are copied from the record, not summed from file_changes, so whoever fills it must
  // keep the two in step.
  return {{"filesChanged", v.files_changed},
          {"insertions", v.insertions},
          {"deletions", v.deletions},
          {"fileChanges", to_json(v.file_changes)}};
}
nlohmann::json to_json(const GitLogEntry& v) {
  return {{"sha", v.sha},
          {"shortSha", v.short_sha},
          {"author", v.author},
          {"authorEmail", v.author_email},
          {"timestampSecs", v.timestamp_secs},
          {"parents", v.parents},
          {"subject", v.subject},
          {"filesChanged", v.files_changed},
          {"insertions", v.insertions},
          {"deletions", v.deletions},
          {"refs", to_json(v.refs)}};
}

}  // namespace zorvyn::git
