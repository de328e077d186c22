/*
 * Runs git as a child process for the repository view: status, diffs, staging, commits, refs,
 * remotes and history. An operation first checks that git is available, converts the root to git's
 * separators, builds an argument list and turns the output into result structs through the parser.
 * Failures go through classify_git_failure, except where an exit code or a phrase on stderr is an
 * ordinary answer and is read first. Two things are shared between threads: the ref-label cache
 * with its own lock, and the atomic switch for the history walk. Nothing is rolled back when a
 * later git run of an operation fails.
 */
#include "git/operations.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "git/history_walk.h"
#include "git/operations_internal.h"
#include "git/parser.h"
#include "git/process.h"
#include "platform/confined_file.h"
#include "platform/data_dirs.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::git {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Pathspec magic and wildcards are off for every path the page sends: "a*b" is that one file.
constexpr const char* kLiteralPathspecs = "--literal-pathspecs";
// Paths go to git in runs of about this many argument bytes, far below the kernel's limit.
constexpr std::size_t kPathArgBytesPerRun = 64 * 1024;
constexpr std::uint32_t kDefaultLogLimit = 30;
constexpr std::uint32_t kMaxLogLimit = 200;
// Bounds how long a branch or tag that was moved, added or deleted can still show its old label in
// the history, unless reset_ref_label_cache is called sooner.
constexpr std::chrono::seconds kRefLabelTtl{5};
constexpr std::size_t kRefLabelCacheEntries = 32;

// Atomic because list_log reads it without a lock while another thread may switch it.
std::atomic<bool> g_walk_cache_on{true};

std::vector<std::string> with_args(std::initializer_list<const char*> head,
                                   const std::vector<std::string>& tail = {}) {
  std::vector<std::string> args(head.begin(), head.end());
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

// Splits paths over several git runs, keeping their order. The result starts with one empty run,
// so an empty input gives a run without paths, which several git commands take as "everything";
// callers must return early on an empty list. Each path counts one byte more for its terminator:
// paths of 40,000 and 30,000 bytes make 70,002, above 65,536, so the second starts a new run.
std::vector<std::vector<std::string>> path_runs(const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string>> runs(1);
  std::size_t bytes = 0;
  for (const auto& p : paths) {
    // The check for a non-empty run lets a single path longer than the limit go out alone instead
    // of leaving an empty run before it.
    if (!runs.back().empty() && bytes + p.size() + 1 > kPathArgBytesPerRun) {
      runs.emplace_back();
      bytes = 0;
    }
    runs.back().push_back(p);
    bytes += p.size() + 1;
  }
  return runs;
}

std::vector<std::string> normalized(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(to_git_separators(p));
  return out;
}

// An absolute path below the root becomes relative to it ("" for the root itself); anything else
// is returned unchanged and left for git to judge.
std::string relative_to_root(const std::string& root, const std::string& path) {
  const fs::path p(path);
  // A relative path is passed on as it stands, with any ".." in it, so callers that must stay
  // inside the root need their own check.
  if (!p.is_absolute()) return path;
  // The comparison is by text only: "." and ".." are folded, but symlinks are not resolved.
  // "/w/repo/" ends in an empty component after folding, so it is cut to "/w/repo"; the file
  // system root has nothing to cut and stays.
  fs::path r = fs::path(root).lexically_normal();
  if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
  const fs::path n = p.lexically_normal();
  auto ri = r.begin(), ni = n.begin();
  // Whole components are compared, not characters, so "/w/repo2/a" does not count as below
  // "/w/repo". With that root, "/w/repo/src/a.c" uses up the root's components and leaves
  // "src/a.c".
  for (; ri != r.end(); ++ri, ++ni) {
    if (ri->empty()) continue;  // trailing separator of the root
    if (ni == n.end() || *ri != *ni) return path;
  }
  fs::path rest;
  // Empty components are skipped, so a trailing separator on the path disappears: "/w/repo/src/"
  // gives "src".
  for (; ni != n.end(); ++ni)
    if (!ni->empty()) rest /= *ni;
  return util::path_to_utf8_lossy(rest);
}

bool first_component_is_dotdot(std::string_view rel) { return rel == ".." || rel.starts_with("../"); }

// The usual way to run git when any failure is an error for the caller: `label` goes to the
// classification as the context of the failure. Operations that must look at the exit code or
// stderr themselves call run_git directly.
Result<GitOutput> run_checked(const WorkspaceEnv& env, const std::string& root, std::vector<std::string> args,
                              std::string_view label, std::chrono::seconds timeout = kDefaultTimeout) {
  auto out = run_git(env, root, std::move(args), timeout);
  if (!out) return out;
  ZORVYN_CHECK(classify_git_failure(*out, label));
  return out;
}

// ---- ref-label cache of the history -----------------------------------------------------------

struct RefLabelCache {
  Mutex mutex;
  // Keyed by environment and root; the time beside each map is when it was stored, taken from
  // git_cache_clock so that it can be compared with a later reading of the same clock.
  std::map<std::string, std::pair<Clock::time_point, RefLabelMap>> entries GUARDED_BY(mutex);
};

RefLabelCache& ref_label_cache() {
  static RefLabelCache cache;
  return cache;
}

// Answers from the cache while the entry is younger than kRefLabelTtl, otherwise lists the refs
// again. The lock is released while git runs, so a slow repository does not hold up the others;
// two callers that miss together both run git, and the later one's map stays.
Result<RefLabelMap> ref_labels(const WorkspaceEnv& env, const std::string& root) {
  const std::string key = environment_key(env) + "\n" + root;
  RefLabelCache& cache = ref_label_cache();
  {
    MutexLock lock(cache.mutex);
    if (const auto it = cache.entries.find(key); it != cache.entries.end()) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(git_cache_clock() - it->second.first);
      if (age < kRefLabelTtl) return it->second.second;
    }
  }
  // For an annotated tag %(objectname) is the tag object and %(*objectname) the commit it points
  // at; for other refs the second field is empty. Both are needed to attach a tag's label to a
  // commit.
  auto out = run_git(env, root,
                     {"for-each-ref", "--format=%(objectname)|%(*objectname)|%(refname)", "refs/heads",
                      "refs/remotes", "refs/tags"},
                     kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  if (out->timed_out) return std::unexpected(errors::timed_out("git command"));
  // A listing that git refuses gives an empty map, so the history still appears, only without
  // labels. That empty map is cached like any other.
  RefLabelMap labels = out->exit_code == 0 ? parse_ref_labels(out->stdout_bytes) : RefLabelMap{};
  {
    MutexLock lock(cache.mutex);
    // The entry removed is the first in key order, not the oldest. Losing one costs only another
    // for-each-ref run, and replacing an existing key removes nothing.
    if (cache.entries.size() >= kRefLabelCacheEntries && !cache.entries.contains(key))
      cache.entries.erase(cache.entries.begin());
    cache.entries.insert_or_assign(key, std::make_pair(git_cache_clock(), labels));
  }
  return labels;
}

// ---- file versions of diff_content ------------------------------------------------------------

struct FileVersion {
  // Absent is kept apart from an empty Text: it stands for a side on which the file does not
  // exist, such as the old side of an added file.
  enum class Kind { Absent, Binary, Text } kind = Kind::Absent;
  std::string text;
};

// Only the first kBinaryProbeBytes are searched for a NUL, so one further down leaves the file as
// text. Bytes that are not valid UTF-8 do not make it binary; the lossy conversion replaces them.
FileVersion decode_file_version(std::string_view bytes) {
  const std::string_view probe = bytes.substr(0, kBinaryProbeBytes);
  if (probe.find('\0') != std::string_view::npos) return {FileVersion::Kind::Binary, {}};
  return {FileVersion::Kind::Text, util::utf8_lossy(bytes)};
}

// `spec` is an object name: "HEAD:<path>" for the last commit or ":<path>" for the index.
// `display_path` is used only in the error text. --no-textconv gives the stored bytes rather than
// a converted view of them.
Result<FileVersion> show_file_version(const WorkspaceEnv& env, const std::string& root,
                                      const std::string& spec, const std::string& display_path) {
  auto out = run_git(env, root, {"show", "--no-textconv", spec}, kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  if (out->timed_out) return std::unexpected(errors::timed_out("git show"));
  // Git refuses a name that does not exist in that tree or index, as for a newly added file or a
  // repository without commits, so a non-zero exit means an absent side and not an error.
  if (out->exit_code != 0) return FileVersion{};
  if (out->truncated) {
    // A cut version would be shown as the whole file: refuse it like a large working file.
    std::uint64_t size = 0;
    // The size serves only the message. When cat-file gives none it stays 0, and the maximum below
    // then reports kCaptureCap + 1, so the text does not claim a size below what was already
    // captured.
    if (auto s = run_git_first_line(env, root, {"cat-file", "-s", spec}); s && *s)
      size = std::strtoull((*s)->c_str(), nullptr, 10);
    return std::unexpected(errors::file_too_large(
        display_path, std::max<std::uint64_t>(size, kCaptureCap + 1), kMaxDiffFileBytes));
  }
  return decode_file_version(out->stdout_bytes);
}

// An empty root or one ending in a slash gets no second slash: "/" and "a.c" give "/a.c", while
// "/w" and "a.c" give "/w/a.c".
std::string joined_path(const std::string& root, const std::string& rel) {
  if (root.empty() || root.ends_with('/')) return root + rel;
  return root + "/" + rel;
}

Result<FileVersion> working_tree_version(const std::string& root, const std::string& path) {
  const std::string rel = relative_to_root(root, path);
  const std::string shown = fs::path(path).is_absolute() ? path : joined_path(root, path);
  // relative_to_root leaves an absolute path unchanged when it is not below the root, so a path
  // that is still absolute here lies outside. Relative paths that climb out are left to
  // read_file_beneath, which has its own Outside answer.
  if (fs::path(rel).is_absolute()) return std::unexpected(errors::outside_workspace(shown));
  const platform::ConfinedRead r =
      platform::read_file_beneath(root.empty() ? "." : root, rel, kMaxDiffFileBytes);
  switch (r.kind) {
    case platform::ConfinedRead::Kind::File:
      return decode_file_version(r.bytes);
    case platform::ConfinedRead::Kind::Absent:
      // A file deleted from the working tree is an empty new side of the diff, not a failure.
      return FileVersion{};
    case platform::ConfinedRead::Kind::Symlink:
      return std::unexpected(errors::symlink_refused(shown));
    case platform::ConfinedRead::Kind::Outside:
      return std::unexpected(errors::outside_workspace(shown));
    case platform::ConfinedRead::Kind::TooLarge:
      return std::unexpected(errors::file_too_large(shown, r.size, kMaxDiffFileBytes));
    case platform::ConfinedRead::Kind::Error:
      return std::unexpected(errors::io(util::os_error_text(r.error)));
  }
  return FileVersion{};
}

}  // namespace

void reset_ref_label_cache() {
  RefLabelCache& cache = ref_label_cache();
  MutexLock lock(cache.mutex);
  cache.entries.clear();
}

// ---- status and resolution --------------------------------------------------------------------

Result<GitStatusSnapshot> read_status(const std::string& repo_root, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  const std::string root = to_git_separators(repo_root);
  // With -z the names end in NUL and come unquoted, so spaces and line breaks in them survive.
  // --untracked-files=all lists every file in a new folder instead of only the folder's name.
  auto out = run_checked(env, root, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"},
                         "git status failed");
  if (!out) return std::unexpected(out.error());
  GitStatusSnapshot snap = parse_status_v2(out->stdout_bytes, out->truncated);
  snap.repo_root = root;
  // No upstream: origin/main, else origin/master, stands in. One cat-file run looks both up
  // (it resolves names as rev-parse --verify does); only a name that exists is counted.
  if (!snap.upstream && snap.ahead == 0) {
    constexpr std::string_view kCandidates[] = {"origin/main", "origin/master"};
    auto found = run_git(env, root, {"cat-file", "--batch-check=%(objectname)"}, kDefaultTimeout,
                         std::string(kCandidates[0]) + "\n" + std::string(kCandidates[1]) + "\n");
    if (!found) return std::unexpected(found.error());
    if (found->timed_out) return std::unexpected(errors::timed_out("git command"));
    const auto lines = found->exit_code == 0 ? split_lines(util::utf8_lossy(found->stdout_bytes))
                                             : std::vector<std::string>{};
    // The answers come one line per name in the order asked, so lines[i] belongs to
    // kCandidates[i]. If the first line is "origin/main missing" and the second is an object id,
    // the first is skipped and origin/master is used.
    for (std::size_t i = 0; i < std::size(kCandidates) && i < lines.size(); ++i) {
      // A name that does not resolve is echoed back with "missing" (or "ambiguous").
      if (lines[i].find(' ') != std::string::npos) continue;
      const std::string candidate(kCandidates[i]);
      // Counts the commits reachable from HEAD but not from the candidate, which is what a push to
      // it would add.
      auto count = run_git_first_line(env, root, {"rev-list", "--count", candidate + "..HEAD"});
      if (count) {
        snap.ahead = *count ? static_cast<std::uint32_t>(std::strtoul((*count)->c_str(), nullptr, 10)) : 0;
        snap.upstream = candidate;
        snap.upstream_is_fallback = true;
      }
      // The first candidate that exists ends the search, even when its count failed; then the
      // snapshot keeps no upstream. origin/master is thus tried only when origin/main does not
      // resolve.
      break;
    }
  }
  return snap;
}

Result<std::optional<GitRepoInfo>> resolve_repo(const std::string& cwd, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  std::error_code ec;
  // An empty or unusable folder falls back to the home folder, and without one to the process's
  // current folder, so git gets a starting point where one can be found.
  std::string folder = cwd;
  if (folder.empty() || !fs::is_directory(folder, ec))
    folder = util::path_to_utf8_lossy(platform::DataDirs::home_dir());
  if (folder.empty()) folder = util::path_to_utf8_lossy(fs::current_path(ec));

  auto top = run_git_first_line(env, folder, {"rev-parse", "--show-toplevel"});
  if (!top) return std::unexpected(top.error());
  // No top level means that the folder is not in a work tree. That is an empty answer, not an
  // error, unlike a git run that could not be made.
  if (!*top) return std::optional<GitRepoInfo>{};
  GitRepoInfo info;
  info.repo_root = to_git_separators(**top);
  const std::string& root = info.repo_root;

  std::optional<std::string> branch;
  // Prints the branch name, or "HEAD" when no branch is checked out. It fails before the first
  // commit, because HEAD then names nothing, so its output counts only with exit code 0.
  auto first = run_git(env, root, {"rev-parse", "--abbrev-ref", "HEAD"}, kDefaultTimeout);
  if (!first) return std::unexpected(first.error());
  if (first->timed_out) return std::unexpected(errors::timed_out("git command"));
  if (first->exit_code == 0) {
    auto lines = split_lines(util::utf8_lossy(first->stdout_bytes));
    if (!lines.empty()) branch = lines.front();
  }
  if (!branch) {
    // symbolic-ref reads the name HEAD points to without needing a commit behind it, so a new
    // repository still reports its branch.
    auto second = run_git_first_line(env, root, {"symbolic-ref", "--short", "HEAD"});
    if (!second) return std::unexpected(second.error());
    if (!*second) return std::unexpected(errors::command_failed("failed to resolve HEAD", ""));
    branch = **second;
  }
  info.branch = *branch;
  // A branch without an upstream leaves the field empty, and so does HEAD without a commit for
  // head_sha below; only a run that itself failed ends the call.
  auto upstream =
      run_git_first_line(env, root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return std::unexpected(upstream.error());
  info.upstream = *upstream;
  auto head = run_git_first_line(env, root, {"rev-parse", "HEAD"});
  if (!head) return std::unexpected(head.error());
  info.head_sha = *head;
  info.is_detached = info.branch == "HEAD";
  return std::optional<GitRepoInfo>(std::move(info));
}

// ---- diffs ------------------------------------------------------------------------------------

Result<GitDiffResult> diff_file(const std::string& repo_root, const std::optional<std::string>& path,
                                bool staged, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  const std::string root = to_git_separators(repo_root);
  // --literal-pathspecs is an option of git itself and must stand before the subcommand.
  // --no-ext-diff keeps a configured external diff program from replacing the patch text with its
  // own output.
  std::vector<std::string> args{kLiteralPathspecs, "diff", "--no-ext-diff"};
  if (staged) args.emplace_back("--cached");
  // Without a path the diff covers the whole repository. The "--" makes git take what follows as a
  // path even when it looks like an option or a revision.
  if (path && !path->empty()) {
    args.emplace_back("--");
    args.push_back(to_git_separators(*path));
  }
  auto out = run_checked(env, root, std::move(args), "git diff failed");
  if (!out) return std::unexpected(out.error());
  return GitDiffResult{util::utf8_lossy(out->stdout_bytes), out->truncated};
}

Result<GitDiffContentResult> diff_content(const std::string& repo_root, const std::string& path, bool staged,
                                          const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  const std::string root = to_git_separators(repo_root);
  const std::string p = to_git_separators(path);
  const std::string shown = joined_path(root, p);
  // Object names take the path relative to the root; an absolute one inside it is made relative.
  const std::string rel = relative_to_root(root, p);
  Result<FileVersion> before, after;
  // The staged view compares HEAD with the index, the other one the index with the file on disk.
  // The index is therefore the new side in one case and the old side in the other.
  if (staged) {
    before = show_file_version(env, root, "HEAD:" + rel, shown);
    if (!before) return std::unexpected(before.error());
    after = show_file_version(env, root, ":" + rel, shown);
  } else {
    before = show_file_version(env, root, ":" + rel, shown);
    if (!before) return std::unexpected(before.error());
    after = working_tree_version(root, p);
  }
  if (!after) return std::unexpected(after.error());
  // The patch is made by a separate git run, after both versions were read, so a file that changes
  // in between can differ between the patch and the contents.
  auto diff = diff_file(root, p, staged, env);
  if (!diff) return std::unexpected(diff.error());
  GitDiffContentResult result;
  // Absent and binary versions both become an empty string; is_binary tells them apart, and one
  // binary side is enough to set it.
  auto text_of = [](const FileVersion& v) {
    return v.kind == FileVersion::Kind::Text ? v.text : std::string();
  };
  result.original_content = text_of(*before);
  result.modified_content = text_of(*after);
  result.is_binary = before->kind == FileVersion::Kind::Binary || after->kind == FileVersion::Kind::Binary;
  result.fallback_patch = std::move(diff->diff_text);
  result.truncated = diff->truncated;
  return result;
}

// ---- stage, unstage, discard, commit ----------------------------------------------------------

Result<void> stage_paths(const std::string& repo_root, const std::vector<std::string>& paths,
                         const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  if (paths.empty()) return {};
  const std::string root = to_git_separators(repo_root);
  // Each run is a git process of its own. If the second one fails, the paths of the first stay
  // staged and the caller gets the error.
  for (const auto& run : path_runs(normalized(paths)))
    ZORVYN_CHECK(run_checked(env, root, with_args({kLiteralPathspecs, "add", "--"}, run), "git add failed"));
  return {};
}

Result<void> unstage_paths(const std::string& repo_root, const std::vector<std::string>& paths,
                           const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  if (paths.empty()) return {};
  const std::string root = to_git_separators(repo_root);
  for (const auto& run : path_runs(normalized(paths))) {
    // Called without run_checked because a failure here may only mean that there is no commit yet
    // to reset to, which has to be read from stderr before it is classified.
    auto out =
        run_git(env, root, with_args({kLiteralPathspecs, "reset", "HEAD", "--"}, run), kDefaultTimeout);
    if (!out) return std::unexpected(out.error());
    if (!out->timed_out && out->exit_code == 0) continue;
    // The text is lowered first, so the phrases below must be written in lower case: git's
    // "ambiguous argument 'HEAD'" matches as 'head'.
    const std::string err = ascii_lower(util::utf8_lossy(out->stderr_bytes));
    bool unborn = false;
    for (std::string_view phrase : {"ambiguous argument 'head'", "unknown revision",
                                    "does not have any commits yet", "bad revision 'head'"})
      unborn = unborn || err.find(phrase) != std::string::npos;
    if (!out->timed_out && unborn) {
      // Before the first commit, taking a path out of the index is the same as unstaging it.
      // --cached leaves the file on disk, and without it rm would delete the file; -r is needed
      // for folders.
      ZORVYN_CHECK(run_checked(env, root, with_args({kLiteralPathspecs, "rm", "--cached", "-r", "--"}, run),
                               "git rm --cached failed"));
      continue;
    }
    ZORVYN_CHECK(classify_git_failure(*out, "git reset failed"));
  }
  return {};
}

Result<void> discard_changes(const std::string& repo_root, const std::vector<DiscardEntry>& entries,
                             const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  if (entries.empty()) return {};
  const std::string root = to_git_separators(repo_root);
  // Tracked files are restored from the index, so staged changes to them survive, while untracked
  // ones are deleted by git clean. The tracked group goes first; if it fails, no untracked file
  // has been removed.
  std::vector<std::string> tracked, untracked;
  for (const auto& e : entries)
    (e.untracked ? untracked : tracked).push_back(relative_to_root(root, to_git_separators(e.path)));
  if (!tracked.empty())
    for (const auto& run : path_runs(tracked))
      ZORVYN_CHECK(run_checked(env, root, with_args({kLiteralPathspecs, "restore", "--worktree", "--"}, run),
                               "git restore failed"));
  // This check must stay: path_runs of an empty list gives one run without paths, and git clean
  // without a path would delete every untracked file below the root. -d includes untracked
  // folders, and ignored files stay because -x is not given.
  if (!untracked.empty())
    for (const auto& run : path_runs(untracked))
      ZORVYN_CHECK(run_checked(env, root, with_args({kLiteralPathspecs, "clean", "-f", "-d", "--"}, run),
                               "git clean failed"));
  return {};
}

Result<GitCommitResult> create_commit(const std::string& repo_root, const std::string& message,
                                      const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // A message of nothing but whitespace is refused here, before git runs; otherwise the trimmed
  // text is what gets committed.
  const std::string trimmed = trim_unicode_whitespace(message);
  if (trimmed.empty()) return std::unexpected(errors::empty_commit_message());
  const std::string root = to_git_separators(repo_root);
  auto out = run_git(env, root, {"commit", "-m", trimmed}, kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  // Having nothing staged also ends in a non-zero exit, so it is picked out before the general
  // classification to give a clear message. Both streams are searched, since git reports this case
  // on stdout.
  if (!out->timed_out && out->exit_code != 0) {
    const std::string both = ascii_lower(util::utf8_lossy(out->stdout_bytes)) + "\n" +
                             ascii_lower(util::utf8_lossy(out->stderr_bytes));
    if (both.find("nothing to commit") != std::string::npos)
      return std::unexpected(errors::command_failed("git commit", "nothing staged"));
  }
  ZORVYN_CHECK(classify_git_failure(*out, "git commit failed"));
  // The commit exists by now, so an error from here on does not mean that nothing was committed.
  // The format prints the full id and then the subject, which is why the second line may be
  // missing.
  auto lines = run_git_lines(env, root, {"show", "-s", "--format=%H%n%s", "HEAD"});
  if (!lines) return std::unexpected(lines.error());
  if (lines->empty()) return std::unexpected(errors::command_failed("failed to resolve commit sha", ""));
  return GitCommitResult{(*lines)[0], lines->size() > 1 ? (*lines)[1] : std::string()};
}

// ---- refs, statistics, ignore checks ----------------------------------------------------------

Result<std::vector<GitRefLabel>> list_refs(const std::string& repo_root, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // Tags are left out here, although the labels of the history include them. Lines that
  // parse_ref_line does not accept are dropped.
  auto lines = run_git_lines(env, to_git_separators(repo_root),
                             {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes"});
  if (!lines) return std::unexpected(lines.error());
  std::vector<GitRefLabel> labels;
  for (const auto& line : *lines)
    if (auto label = parse_ref_line(line)) labels.push_back(std::move(*label));
  return labels;
}

Result<GitCommitStat> commit_stat(const std::string& repo_root, const std::string& sha,
                                  const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // Only hexadecimal ids go on to git, so neither an option nor a ref name can take the place of
  // the commit.
  if (!is_hex_sha(sha)) return std::unexpected(errors::command_failed("git show", "invalid commit sha"));
  // quotePath off: non-ASCII names come through as they are instead of C-quoted octal escapes.
  // --raw: git's own status letter for each file; the counts alone cannot tell an added file.
  auto out = run_git(env, to_git_separators(repo_root),
                     {"-c", "core.quotePath=false", "show", "--raw", "--numstat", "--format=", sha},
                     kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  if (out->timed_out) return std::unexpected(errors::timed_out("git show --numstat"));
  if (out->exit_code != 0)
    return std::unexpected(errors::command_failed("git show --numstat", util::utf8_lossy(out->stderr_bytes)));
  // The empty --format= suppresses the commit header, so the parser receives the file lines alone.
  return parse_numstat(out->stdout_bytes);
}

Result<std::vector<std::string>> check_ignore(const std::string& repo_root,
                                              const std::vector<std::string>& paths,
                                              const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  if (paths.empty()) return std::vector<std::string>{};
  const std::string root = to_git_separators(repo_root);
  std::string request;
  // Maps the name sent to git back to the path as the caller wrote it: with the root "/w",
  // "/w/a.o" is sent as "a.o" and answered as "/w/a.o".
  std::map<std::string, std::string> sent_as;
  for (const auto& path : paths) {
    const std::string rel = relative_to_root(root, to_git_separators(path));
    // Only a leading ".." component leaves the repository; "..env" is an ordinary name. A NUL
    // would split the name into two requests.
    if (rel.empty() || first_component_is_dotdot(rel) || rel.find('\0') != std::string::npos) continue;
    request += rel;
    request += '\0';
    sent_as.insert_or_assign(rel, path);
  }
  if (request.empty()) return std::vector<std::string>{};
  // check-ignore matches each name against the ignore rules as it stands (and refuses pathspec
  // magic, the literal kind included).
  auto out = run_git(env, root, {"check-ignore", "-z", "--stdin"}, kDefaultTimeout, std::move(request));
  if (!out) return std::unexpected(out.error());
  // For check-ignore exit code 1 means that none of the names is ignored, a normal answer; higher
  // codes are failures.
  if (!out->timed_out && out->exit_code == 1) return std::vector<std::string>{};
  if (out->timed_out) return std::unexpected(errors::timed_out("git check-ignore"));
  if (out->exit_code != 0)
    return std::unexpected(errors::command_failed("git check-ignore", util::utf8_lossy(out->stderr_bytes)));
  std::vector<std::string> ignored;
  std::set<std::string> seen;
  std::string_view rest = out->stdout_bytes;
  while (!rest.empty()) {
    // With -z each name ends in NUL. A last piece without one is still taken whole, and the loop
    // then ends on an empty rest.
    const std::size_t nul = rest.find('\0');
    const std::string piece = to_git_separators(util::utf8_lossy(rest.substr(0, nul)));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (piece.empty()) continue;
    // Names that were not asked for are passed over, and `seen` keeps a path that occurs twice in
    // the request from being answered twice.
    if (const auto it = sent_as.find(piece); it != sent_as.end() && seen.insert(it->second).second)
      ignored.push_back(it->second);
  }
  return ignored;
}

// ---- remotes, push, pull, fetch ---------------------------------------------------------------

Result<std::vector<GitRemoteInfo>> list_remotes(const std::string& repo_root, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // Reads the configuration only, so no remote is contacted. The pattern asks for ".url" at the
  // end, which leaves out keys such as remote.origin.pushurl.
  auto out = run_git(env, to_git_separators(repo_root), {"config", "--get-regexp", "^remote\\..*\\.url$"},
                     kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  // git config exits with 1 when no key matches, which here means a repository without remotes.
  if (!out->timed_out && out->exit_code == 1) return std::vector<GitRemoteInfo>{};
  ZORVYN_CHECK(classify_git_failure(*out, "git remote listing failed"));
  return parse_remotes(out->stdout_bytes);
}

Result<GitPushResult> push_current(const std::string& repo_root, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  const std::string root = to_git_separators(repo_root);
  // Looked up before pushing for two reasons: a missing upstream gets its own advice instead of
  // git's failure text, and the name supplies the remote and branch of the result.
  auto upstream =
      run_git_first_line(env, root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return std::unexpected(upstream.error());
  if (!*upstream) return std::unexpected(errors::no_upstream());
  ZORVYN_CHECK(run_checked(env, root, {"push"}, "git push failed", kNetworkTimeout));
  const std::string& up = **upstream;
  GitPushResult result;
  // Splits at the first slash only, because branch names may contain more: "origin/feature/x"
  // gives the remote "origin" and the branch "feature/x". An upstream that is a local branch has
  // no remote part.
  if (const std::size_t slash = up.find('/'); slash != std::string::npos) {
    result.remote = up.substr(0, slash);
    result.branch = up.substr(slash + 1);
  } else {
    result.branch = up;
  }
  return result;
}

Result<GitPushResult> push_set_upstream(const std::string& repo_root, const std::string& remote,
                                        const std::string& branch, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // A branch written "+x" is a forcing refspec to git: refused like an option, so this push can
  // never overwrite the remote's history.
  if (remote.empty() || branch.empty() || has_control_character(remote) || has_control_character(branch) ||
      remote.starts_with('-') || branch.starts_with('-') || branch.starts_with('+'))
    return std::unexpected(errors::command_failed("git push", "invalid upstream target"));
  // Besides pushing, --set-upstream records the target as the branch's upstream, which
  // push_current needs on later calls.
  ZORVYN_CHECK(run_checked(env, to_git_separators(repo_root), {"push", "--set-upstream", remote, branch},
                           "git push --set-upstream failed", kNetworkTimeout));
  return GitPushResult{remote, branch, true};
}

Result<void> pull_ff_only(const std::string& repo_root, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // With --ff-only git refuses when the branches have diverged, so this call does not create a
  // merge commit.
  ZORVYN_CHECK(run_checked(env, to_git_separators(repo_root), {"pull", "--ff-only"}, "git pull failed",
                           kNetworkTimeout));
  return {};
}

Result<void> fetch_prune(const std::string& repo_root, const WorkspaceEnv& env) {
  ZORVYN_CHECK(ensure_git_available(env));
  // --prune deletes remote-tracking refs whose branch is gone on the remote. The label cache is
  // not cleared here, so the history can show their labels until the entry expires or is reset.
  ZORVYN_CHECK(run_checked(env, to_git_separators(repo_root), {"fetch", "--prune"}, "git fetch failed",
                           kNetworkTimeout));
  return {};
}

// ---- history ----------------------------------------------------------------------------------

namespace {

// Six fields separated by the 0x1f control character, which unlike a space or a comma is not
// expected in names. Both history paths feed this format to parse_log, so the field order must
// change in both places together.
constexpr const char* kLogFormat = "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s";

// The entries of the commits `ids`, in that order, or nullopt when git does not print exactly them.
Result<std::optional<std::vector<GitLogEntry>>> log_entries_of(const WorkspaceEnv& env,
                                                               const std::string& root,
                                                               const std::vector<std::string>& ids) {
  using Entries = std::optional<std::vector<GitLogEntry>>;
  // --no-walk=unsorted prints exactly the named commits in argument order; plain --no-walk would
  // sort them by commit time. A page has at most 200 ids, about 13,000 bytes with 64-digit ids, so
  // one run is enough.
  std::vector<std::string> args{"log", "--no-walk=unsorted", "--no-color", kLogFormat};
  args.insert(args.end(), ids.begin(), ids.end());
  auto out = run_git(env, root, std::move(args), kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  if (out->timed_out) return std::unexpected(errors::timed_out("git log"));
  if (out->exit_code != 0) return Entries{};
  auto labels = ref_labels(env, root);
  if (!labels) return std::unexpected(labels.error());
  auto entries = parse_log(out->stdout_bytes, *labels, out->truncated);
  // A cut output or a skipped commit shows up as a different count or id. Nothing is then returned
  // from this path, so a page with gaps does not reach the caller.
  if (entries.size() != ids.size()) return Entries{};
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (entries[i].sha != ids[i]) return Entries{};
  return Entries(std::move(entries));
}

}  // namespace

Result<std::vector<GitLogEntry>> list_log(const std::string& repo_root, const LogQuery& query,
                                          const WorkspaceEnv& env) {
  const std::uint32_t limit = query.limit.value_or(kDefaultLogLimit);
  const std::uint32_t skip = query.skip.value_or(0);
  ZORVYN_CHECK(ensure_git_available(env));
  const std::string root = to_git_separators(repo_root);
  // A limit of 0 becomes 1 and a limit of 1,000 becomes 200.
  const std::uint32_t count = std::clamp<std::uint32_t>(limit, 1, kMaxLogLimit);
  auto revisions = parse_log_scope(query.scope);
  if (!revisions) return std::unexpected(revisions.error());
  // A page below the first continues the kept walk of this history instead of making git walk
  // every skipped commit again; whatever that way cannot answer goes to git log as it is.
  if (skip > 0 && g_walk_cache_on.load()) {
    auto page = walk_page(env, root, *revisions, skip, count);
    if (!page) return std::unexpected(page.error());
    // An empty page means that `skip` lies at or past the end of the history. It must not fall
    // through, since the git log below would walk everything only to print nothing.
    if (*page && (*page)->empty()) return std::vector<GitLogEntry>{};
    if (*page) {
      auto entries = log_entries_of(env, root, **page);
      if (!entries) return std::unexpected(entries.error());
      if (*entries) return std::move(**entries);
    }
  }
  // Uses the same --date-order as the kept walk, so pages answered in either way fit together
  // without repeated or missing commits while the refs stay still.
  std::vector<std::string> args{"log",
                                "--date-order",
                                "--no-color",
                                "--max-count=" + std::to_string(count),
                                "--skip=" + std::to_string(skip),
                                kLogFormat};
  args.insert(args.end(), revisions->begin(), revisions->end());
  if (skip == 0 && query.before_sha && !query.before_sha->empty()) {
    if (!is_hex_sha(*query.before_sha))
      return std::unexpected(errors::command_failed("git log", "invalid cursor sha"));
    args.push_back(*query.before_sha + "^");
  }
  auto out = run_git(env, root, std::move(args), kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  if (out->timed_out) return std::unexpected(errors::timed_out("git log"));
  // A repository without commits, or a revision that does not resolve, is shown as an empty
  // history. Other failures are classified as errors.
  if (out->exit_code != 0) {
    const std::string err = ascii_lower(util::utf8_lossy(out->stderr_bytes));
    for (std::string_view phrase : {"does not have any commits yet", "bad default revision",
                                    "unknown revision", "ambiguous argument 'head'"})
      if (err.find(phrase) != std::string::npos) return std::vector<GitLogEntry>{};
    ZORVYN_CHECK(classify_git_failure(*out, "git log failed"));
  }
  auto labels = ref_labels(env, root);
  if (!labels) return std::unexpected(labels.error());
  std::vector<GitLogEntry> entries;
  entries.reserve(count);
  for (auto& e : parse_log(out->stdout_bytes, *labels, out->truncated)) entries.push_back(std::move(e));
  return entries;
}

// Switched off, pages below the first also come straight from git log, so a test can compare the
// two ways.
void set_log_walk_cache_for_testing(bool on) { g_walk_cache_on.store(on); }

}  // namespace zorvyn::git
