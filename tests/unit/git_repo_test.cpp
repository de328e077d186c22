// The git operations against real repositories in temporary folders (and a bare local repository
// as the remote).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "git/history_walk.h"
#include "git/operations.h"
#include "git/process.h"
#include "git/records.h"
#include "unit/git_fixture.h"

namespace zorvyn::git {
namespace {

using testing::RemotePair;
using testing::TempRepo;
using namespace std::string_literals;
namespace fs = std::filesystem;
const WorkspaceEnv kLocal = WorkspaceEnv::local();

template <typename T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  if (!r) return T{};
  return std::move(*r);
}
void ok(Result<void> r) { EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message); }
template <typename T>
std::string err(const Result<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error().message;
}

const GitChangedFile* find(const GitStatusSnapshot& s, const std::string& path) {
  for (const auto& f : s.changed_files)
    if (f.path == path) return &f;
  return nullptr;
}

// ---- status -----------------------------------------------------------------------------------

TEST(GitStatus, CleanCloneAheadBehindAndDetached) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  GitStatusSnapshot s = ok(read_status(a.root(), kLocal));
  EXPECT_EQ(s.repo_root, a.root());
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_FALSE(s.upstream_is_fallback);
  EXPECT_EQ(s.head_sha, a.head());
  EXPECT_TRUE(s.changed_files.empty());

  auto b = pair.second_clone();
  b->write("b.txt", "b\n");
  b->commit_all("from b");
  b->git({"push", "-q"});
  a.write("a.txt", "a\n");
  a.commit_all("from a");
  a.git({"fetch", "-q"});
  s = ok(read_status(a.root(), kLocal));
  EXPECT_EQ(s.ahead, 1u);
  EXPECT_EQ(s.behind, 1u);

  a.git({"checkout", "-q", "--detach"});
  s = ok(read_status(a.root(), kLocal));
  EXPECT_EQ(s.branch, "(detached)");
  EXPECT_TRUE(s.is_detached);
  EXPECT_EQ(s.upstream, "origin/main");  // the fallback
  EXPECT_TRUE(s.upstream_is_fallback);
  EXPECT_EQ(s.ahead, 1u);
  EXPECT_EQ(s.behind, 0u);
}

// Every git run is a process start; with an upstream the status run alone answers (it names the
// head commit too), without one the fallbacks are looked up together.
TEST(GitStatus, GitRunsPerReadWithAndWithoutUpstream) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  const fs::path bin = testing::make_temp_dir("countbin");
  const fs::path calls = bin / "calls";
  const testing::CmdResult real = testing::run_in(bin, {"sh", "-c", "command -v git"});
  std::string real_git = real.out.substr(0, real.out.find('\n'));
  ASSERT_FALSE(real_git.empty());
  std::ofstream(bin / "git") << "#!/bin/sh\necho \"$1\" >> '" << calls.string() << "'\nexec '" << real_git
                             << "' \"$@\"\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  const std::string saved_path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  ok(ensure_git_available(kLocal));  // the version check is cached, not counted below

  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> setup;
    std::vector<std::string> runs;
    std::optional<std::string> upstream;
    std::uint32_t ahead;
  };
  const std::vector<Case> cases = {
      {"upstream", {}, {"status"}, "origin/main", 0},
      {"no upstream, origin/main",
       {{"branch", "--unset-upstream"}, {"commit", "-q", "--allow-empty", "-m", "local"}},
       {"status", "cat-file", "rev-list"},
       "origin/main",
       1},
      {"origin/master only",
       {{"update-ref", "refs/remotes/origin/master", "refs/remotes/origin/main"},
        {"update-ref", "-d", "refs/remotes/origin/main"}},
       {"status", "cat-file", "rev-list"},
       "origin/master",
       1},
      {"neither",
       {{"update-ref", "-d", "refs/remotes/origin/master"}},
       {"status", "cat-file"},
       std::nullopt,
       0},
  };
  for (const Case& c : cases) {
    for (const auto& args : c.setup) a.git(args);
    fs::remove(calls);
    const GitStatusSnapshot s = ok(read_status(a.root(), kLocal));
    std::vector<std::string> runs;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    EXPECT_EQ(runs, c.runs) << c.name;
    EXPECT_EQ(s.upstream, c.upstream) << c.name;
    EXPECT_EQ(s.ahead, c.ahead) << c.name;
    EXPECT_EQ(s.head_sha, a.head()) << c.name;
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  fs::remove_all(bin);
}

TEST(GitStatus, EveryKindOfEntryAndAwkwardNames) {
  TempRepo r;
  r.write(".gitignore", "*.log\n");
  r.write("old.txt", "one\ntwo\nthree\n");
  r.write("both.txt", "x\n");
  r.commit_all("base");
  r.git({"mv", "old.txt", "new.txt"});
  r.write("both.txt", "y\n");
  r.git({"add", "both.txt"});
  r.write("both.txt", "z\n");
  const std::vector<std::string> names = {"with space.txt", "quote\"d.txt", "new\nline.txt", "lat\xe9.txt",
                                          "deep/er/file.txt"};
  for (const auto& n : names) r.write(n, "n\n");
  r.write("skip.log", "ignored\n");

  const GitStatusSnapshot s = ok(read_status(r.root(), kLocal));
  const GitChangedFile* renamed = find(s, "new.txt");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->original_path, "old.txt");
  EXPECT_EQ(renamed->status_label, "Renamed");
  EXPECT_TRUE(renamed->staged);
  EXPECT_FALSE(renamed->unstaged);
  EXPECT_EQ(find(s, "old.txt"), nullptr);
  const GitChangedFile* mm = find(s, "both.txt");
  ASSERT_NE(mm, nullptr);
  EXPECT_TRUE(mm->staged && mm->unstaged);
  for (const auto& n :
       {"with space.txt"s, "quote\"d.txt"s, "new\nline.txt"s, "lat\xef\xbf\xbd.txt"s, "deep/er/file.txt"s}) {
    const GitChangedFile* f = find(s, n);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_TRUE(f->untracked);
  }
  EXPECT_EQ(find(s, "skip.log"), nullptr);
  EXPECT_EQ(s.changed_files.size(), 7u);
}

TEST(GitStatus, ConflictUnbornAndNotARepository) {
  TempRepo r;
  r.write("f.txt", "base\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  r.write("f.txt", "other\n");
  r.commit_all("other");
  r.git({"checkout", "-q", "main"});
  r.write("f.txt", "main\n");
  r.commit_all("main");
  EXPECT_NE(r.git_raw({"merge", "-q", "other"}).code, 0);
  GitStatusSnapshot s = ok(read_status(r.root(), kLocal));
  ASSERT_NE(find(s, "f.txt"), nullptr);
  EXPECT_EQ(find(s, "f.txt")->status_label, "Unmerged");
  EXPECT_EQ(s.upstream, std::nullopt);

  TempRepo fresh;
  fresh.write("staged.txt", "s\n");
  fresh.git({"add", "staged.txt"});
  fresh.write("loose.txt", "l\n");
  s = ok(read_status(fresh.root(), kLocal));
  EXPECT_EQ(s.head_sha, std::nullopt);
  EXPECT_EQ(s.branch, "main");
  ASSERT_EQ(s.changed_files.size(), 2u);

  const fs::path outside = testing::make_temp_dir("norepo");
  EXPECT_TRUE(err(read_status(outside.string(), kLocal))
                  .starts_with("git status failed: fatal: not a git repository"));
  fs::remove_all(outside);
}

TEST(GitResolve, RootsBranchesAndNoRepository) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  a.write("sub/x.txt", "x\n");
  auto info = ok(resolve_repo((a.dir() / "sub").string(), kLocal));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->repo_root, a.root());
  EXPECT_EQ(info->branch, "main");
  EXPECT_EQ(info->upstream, "origin/main");
  EXPECT_EQ(info->head_sha, a.head());
  EXPECT_FALSE(info->is_detached);

  a.git({"checkout", "-q", "--detach"});
  info = ok(resolve_repo(a.root(), kLocal));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "HEAD");
  EXPECT_TRUE(info->is_detached);
  EXPECT_EQ(info->upstream, std::nullopt);

  TempRepo fresh;
  info = ok(resolve_repo(fresh.root(), kLocal));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "main");
  EXPECT_EQ(info->head_sha, std::nullopt);

  const fs::path outside = testing::make_temp_dir("norepo");
  EXPECT_FALSE(ok(resolve_repo(outside.string(), kLocal)).has_value());
  // A missing folder falls back to the home folder, which lies in no repository here.
  EXPECT_FALSE(ok(resolve_repo((outside / "missing").string(), kLocal)).has_value());
  fs::remove_all(outside);
}

// ---- diffs ------------------------------------------------------------------------------------

TEST(GitDiff, PatchesAndSides) {
  TempRepo r;
  r.write("m.txt", "one\n");
  r.write("gone.txt", "bye\n");
  r.commit_all("base");
  r.write("m.txt", "two\n");
  r.write("added.txt", "new\n");
  r.git({"add", "added.txt"});
  fs::remove(r.dir() / "gone.txt");
  r.write("untracked.txt", "u\n");

  GitDiffResult whole = ok(diff_file(r.root(), std::nullopt, false, kLocal));
  EXPECT_NE(whole.diff_text.find("-one\n+two"), std::string::npos);
  EXPECT_EQ(ok(diff_file(r.root(), "untracked.txt", false, kLocal)).diff_text, "");
  EXPECT_NE(ok(diff_file(r.root(), "", true, kLocal)).diff_text.find("+new"), std::string::npos);

  struct Case {
    std::string path;
    bool staged;
    std::string before, after;
  };
  const Case cases[] = {{"m.txt", false, "one\n", "two\n"},
                        {"added.txt", true, "", "new\n"},
                        {"untracked.txt", false, "", "u\n"},
                        {"gone.txt", false, "bye\n", ""},
                        {r.root() + "/m.txt", false, "one\n", "two\n"}};
  for (const auto& c : cases) {
    const GitDiffContentResult d = ok(diff_content(r.root(), c.path, c.staged, kLocal));
    EXPECT_EQ(d.original_content, c.before) << c.path;
    EXPECT_EQ(d.modified_content, c.after) << c.path;
    EXPECT_FALSE(d.is_binary);
  }
  EXPECT_EQ(ok(diff_content(r.root(), "untracked.txt", false, kLocal)).fallback_patch, "");
}

TEST(GitDiff, BinaryProbeAndSizeLimit) {
  TempRepo r;
  r.write("nul_early.bin", std::string(8191, 'a') + '\0');
  r.write("nul_late.txt", std::string(8192, 'a') + '\0');
  r.write("exact.txt", std::string(2097152, 'e'));
  r.write("over.txt", std::string(2097153, 'o'));
  EXPECT_TRUE(ok(diff_content(r.root(), "nul_early.bin", false, kLocal)).is_binary);
  const auto late = ok(diff_content(r.root(), "nul_late.txt", false, kLocal));
  EXPECT_FALSE(late.is_binary);
  EXPECT_EQ(late.modified_content.size(), 8193u);
  EXPECT_EQ(ok(diff_content(r.root(), "exact.txt", false, kLocal)).modified_content.size(), 2097152u);
  EXPECT_EQ(err(diff_content(r.root(), "over.txt", false, kLocal)),
            "file too large to diff (2097153 bytes, max 2097152): " + r.root() + "/over.txt");
  // A version from git beyond the capture cap is refused too, not shown cut.
  r.git({"add", "over.txt"});
  EXPECT_TRUE(err(diff_content(r.root(), "over.txt", true, kLocal))
                  .starts_with("file too large to diff (2097153 bytes"));
}

TEST(GitDiff, WorkingFileReadsStayInsideTheRepository) {
  TempRepo r;
  const fs::path outside = testing::make_temp_dir("outside");
  std::ofstream(outside / "secret") << "secret\n";
  r.write("real/file.txt", "x\n");
  fs::create_symlink(outside / "secret", r.dir() / "link.txt");
  fs::create_directory_symlink(outside, r.dir() / "linkdir");
  ASSERT_EQ(::mkfifo((r.dir() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(err(diff_content(r.root(), "link.txt", false, kLocal)),
            "refusing to follow symlink: " + r.root() + "/link.txt");
  EXPECT_TRUE(
      err(diff_content(r.root(), "linkdir/secret", false, kLocal)).starts_with("refusing to follow symlink"));
  EXPECT_TRUE(err(diff_content(r.root(), "../" + outside.filename().string() + "/secret", false, kLocal))
                  .starts_with("path is outside the authorized workspace"));
  EXPECT_TRUE(err(diff_content(r.root(), (outside / "secret").string(), false, kLocal))
                  .starts_with("path is outside the authorized workspace"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ok(diff_content(r.root(), "fifo", false, kLocal)).modified_content, "");  // never blocks
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ok(diff_content(r.root(), "real", false, kLocal)).modified_content, "");  // a directory
  fs::remove_all(outside);
}

// ---- stage, unstage, discard, commit ----------------------------------------------------------

TEST(GitChanges, PathsAreLiteralNeverPatterns) {
  TempRepo r;
  r.write("keep.txt", "k\n");
  r.commit_all("base");
  r.write("a*b", "star\n");
  r.write("axxb", "precious\n");
  r.write(":(glob)x", "magic\n");
  ok(stage_paths(r.root(), {"a*b"}, kLocal));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "a*b\n");
  ok(unstage_paths(r.root(), {"a*b"}, kLocal));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");

  ok(discard_changes(r.root(), {{"a*b", true}, {":(glob)x", true}}, kLocal));
  EXPECT_FALSE(r.exists("a*b"));
  EXPECT_FALSE(r.exists(":(glob)x"));
  EXPECT_EQ(r.read("axxb"), "precious\n");
}

TEST(GitChanges, DiscardOrderAndFailure) {
  TempRepo r;
  r.write("t.txt", "orig\n");
  r.commit_all("base");
  r.write("t.txt", "changed\n");
  r.write("u/inner.txt", "u\n");
  ok(discard_changes(r.root(), {{r.root() + "/t.txt", false}, {"u", true}}, kLocal));
  EXPECT_EQ(r.read("t.txt"), "orig\n");
  EXPECT_FALSE(r.exists("u"));

  r.write("still.txt", "s\n");
  EXPECT_TRUE(err(discard_changes(r.root(), {{"unknown.txt", false}, {"still.txt", true}}, kLocal))
                  .starts_with("git restore failed: "));
  EXPECT_TRUE(r.exists("still.txt"));
  EXPECT_TRUE(discard_changes(r.root(), {}, kLocal).has_value());
}

TEST(GitChanges, UnstageWithoutCommitsAndManyPaths) {
  TempRepo r;
  r.write("dir/a.txt", "a\n");
  r.write("dir/b.txt", "b\n");
  r.write("top.txt", "t\n");
  r.git({"add", "-A"});
  ok(unstage_paths(r.root(), {"dir", "top.txt"}, kLocal));
  EXPECT_EQ(r.git({"ls-files"}), "");
  EXPECT_TRUE(r.exists("dir/a.txt") && r.exists("top.txt"));

  // More path bytes than one run takes: staged in several runs, all of them.
  std::vector<std::string> many;
  for (int i = 0; i < 1500; ++i) {
    many.push_back("f/" + std::string(50, 'n') + std::to_string(i));
    r.write(many.back(), "x");
  }
  ok(stage_paths(r.root(), many, kLocal));
  const std::string listed = r.git({"ls-files", "f"});
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1500);
  EXPECT_TRUE(
      err(stage_paths(r.root(), {"missing.txt"}, kLocal)).starts_with("git add failed: fatal: pathspec"));
}

TEST(GitCommit, TrimsReportsAndRefusesEmpty) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.git({"add", "a.txt"});
  const GitCommitResult c = ok(create_commit(r.root(), "  \n Subject line\n\nBody\n ", kLocal));
  EXPECT_EQ(c.commit_sha, r.head());
  EXPECT_EQ(c.summary, "Subject line");
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), "Subject line\n\nBody\n\n");
  EXPECT_EQ(err(create_commit(r.root(), " \n\t ", kLocal)), "commit message cannot be empty");
  EXPECT_EQ(err(create_commit(r.root(), "again", kLocal)), "git commit: nothing staged");
}

// ---- refs, statistics, ignore -----------------------------------------------------------------

TEST(GitRefs, BranchesAndRemotesWithoutHeadOrTags) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  a.git({"branch", "feature/x"});
  a.git({"tag", "v1"});
  a.git({"remote", "set-head", "origin", "main"});
  const auto refs = ok(list_refs(a.root(), kLocal));
  EXPECT_EQ(refs, (std::vector<GitRefLabel>{
                      {"feature/x", "branch"}, {"main", "branch"}, {"origin/main", "remote"}}));
  const fs::path outside = testing::make_temp_dir("norepo");
  EXPECT_TRUE(ok(list_refs(outside.string(), kLocal)).empty());
  fs::remove_all(outside);
}

TEST(GitCommitStat, KindsOfChange) {
  TempRepo r;
  r.write("grow.txt", "1\n");
  r.write("shrink.txt", "1\n2\n");
  r.write("old.txt", "same content for the rename\n");
  r.write("bin.dat", "\0\1"s);
  r.write("gone.txt", "1\n");
  r.commit_all("base");
  r.write("grow.txt", "1\n2\n");
  r.write("shrink.txt", "1\n");
  r.git({"mv", "old.txt", "renamed.txt"});
  r.write("bin.dat", "\0\2"s);
  r.write("caf\xc3\xa9.txt", "x\n");
  r.write("new.bin", "\0\3"s);
  r.git({"rm", "-q", "gone.txt"});
  const std::string sha = r.commit_all("changes");
  const GitCommitStat s = ok(commit_stat(r.root(), sha.substr(0, 7), kLocal));
  std::map<std::string, GitCommitFileChange> by_path;
  for (const auto& f : s.file_changes) by_path[f.path] = f;
  // git's own letters: a file that only gained or lost lines is modified, not added or deleted.
  EXPECT_EQ(by_path["grow.txt"].status, "modified");
  EXPECT_EQ(by_path["shrink.txt"].status, "modified");
  EXPECT_EQ(by_path["old.txt => renamed.txt"].status, "renamed");
  EXPECT_TRUE(by_path["bin.dat"].is_binary);
  EXPECT_EQ(by_path["bin.dat"].status, "modified");
  EXPECT_TRUE(by_path["new.bin"].is_binary);
  EXPECT_EQ(by_path["new.bin"].status, "added");
  EXPECT_EQ(by_path["gone.txt"].status, "deleted");
  EXPECT_EQ(by_path["caf\xc3\xa9.txt"].status, "added");  // not C-quoted
  EXPECT_EQ(s.files_changed, 7u);

  EXPECT_EQ(err(commit_stat(r.root(), "HEAD", kLocal)), "git show: invalid commit sha");
  EXPECT_TRUE(
      err(commit_stat(r.root(), std::string(40, 'f'), kLocal)).starts_with("git show --numstat: fatal: "));
}

TEST(GitCheckIgnore, MapsBackToThePathsAsSent) {
  TempRepo r;
  r.write(".gitignore", "build/\n*.o\n..env\n");
  r.commit_all("ignore");
  const std::string abs = r.root() + "/build/out.o";
  const auto ignored = ok(check_ignore(r.root(), {abs, "src/a.c", "x.o", "x.o", "..env", "../up.o"}, kLocal));
  EXPECT_EQ(ignored, (std::vector<std::string>{abs, "x.o", "..env"}));
  EXPECT_TRUE(ok(check_ignore(r.root(), {"src/a.c"}, kLocal)).empty());
  EXPECT_TRUE(ok(check_ignore(r.root(), {"../a", ".."}, kLocal)).empty());
  EXPECT_TRUE(err(check_ignore(r.root(), {"/etc/passwd"}, kLocal)).starts_with("git check-ignore: fatal: "));
}

// ---- history ----------------------------------------------------------------------------------

// Appends `count` commits to `branch` quickly through fast-import.
void add_commits(const TempRepo& r, const std::string& branch, int count, bool has_parent) {
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string msg = "commit " + std::to_string(i);
    stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(i) + "\n";
    stream += "author A <a@x> " + std::to_string(1700000000 + i) + " +0000\n";
    stream += "committer A <a@x> " + std::to_string(1700000000 + i) + " +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (i > 1)
      stream += "from :" + std::to_string(i - 1) + "\n";
    else if (has_parent)
      stream += "from refs/heads/" + branch + "^0\n";
    stream += "\n";
  }
  r.git({"fast-import", "--quiet"}, stream);
}

TEST(GitLog, PagesLimitsAndCursor) {
  TempRepo r;
  add_commits(r, "main", 230, false);
  r.git({"reset", "-q", "--hard"});
  EXPECT_EQ(ok(list_log(r.root(), {}, kLocal)).size(), 30u);
  EXPECT_EQ(ok(list_log(r.root(), {.limit = 0}, kLocal)).size(), 1u);
  EXPECT_EQ(ok(list_log(r.root(), {.limit = 500}, kLocal)).size(), 200u);
  const auto page2 = ok(list_log(r.root(), {.limit = 30, .skip = 30}, kLocal));
  ASSERT_EQ(page2.size(), 30u);
  EXPECT_EQ(page2.front().subject, "commit 200");
  EXPECT_TRUE(ok(list_log(r.root(), {.skip = 1000}, kLocal)).empty());
  const auto all = ok(list_log(r.root(), {.limit = 200}, kLocal));
  EXPECT_TRUE(all.back().parents.size() == 1);
  EXPECT_EQ(all.front().timestamp_secs, 1700000230);
  EXPECT_EQ(all.front().files_changed + all.front().insertions + all.front().deletions, 0u);

  EXPECT_EQ(err(list_log(r.root(), {.before_sha = "xyz"}, kLocal)), "git log: invalid cursor sha");
  EXPECT_TRUE(list_log(r.root(), {.before_sha = "xyz", .skip = 5}, kLocal).has_value());
  EXPECT_EQ(err(list_log(r.root(), {.before_sha = "xyz", .scope = "bad"}, kLocal)),
            "git log: invalid history scope");
  EXPECT_TRUE(list_log(r.root(), {.before_sha = all[5].sha}, kLocal).has_value());
}

TEST(GitLog, ScopesLabelsMergesAndEmptyHistories) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  const std::string root_sha = a.head();
  a.git({"checkout", "-q", "-b", "side"});
  a.write("side.txt", "s\n");
  a.commit_all("side work");
  a.git({"checkout", "-q", "main"});
  a.write("main.txt", "m\n");
  a.commit_all("main work");
  a.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  a.git({"tag", "-a", "-m", "release", "v1"});
  a.git({"branch", "also-here"});
  a.git({"commit", "-q", "--allow-empty", "-m", "bad \xe9 subject"});

  const auto log = ok(list_log(a.root(), {.scope = "current"}, kLocal));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_TRUE(log[0].subject.starts_with("bad "));  // a Latin-1 subject does not blank the page
  EXPECT_EQ(log[0].refs, (std::vector<GitRefLabel>{{"main", "branch"}}));
  EXPECT_EQ(log[1].parents.size(), 2u);
  EXPECT_EQ(log[1].refs, (std::vector<GitRefLabel>{{"also-here", "branch"}, {"v1", "tag"}}));
  EXPECT_TRUE(log.back().parents.empty());
  EXPECT_EQ(log.back().sha, root_sha);
  EXPECT_EQ(log.back().refs, (std::vector<GitRefLabel>{{"origin/main", "remote"}}));

  EXPECT_EQ(ok(list_log(a.root(), {.scope = "branch:remote:origin/main"}, kLocal)).size(), 1u);
  EXPECT_EQ(
      ok(list_log(a.root(), {.scope = "branches:branch:branch:side,remote:origin/main"}, kLocal)).size(), 2u);
  EXPECT_TRUE(ok(list_log(a.root(), {.scope = "branch:branch:nope"}, kLocal)).empty());
  TempRepo fresh;
  EXPECT_TRUE(ok(list_log(fresh.root(), {}, kLocal)).empty());
}

TEST(GitLog, RefLabelsAreReusedForFiveSeconds) {
  TempRepo r;
  r.write("a", "a\n");
  r.commit_all("one");
  reset_git_caches_for_testing();
  set_git_cache_clock_stopped_for_testing(true);
  EXPECT_TRUE(ok(list_log(r.root(), {}, kLocal))[0].refs.size() == 1);
  r.git({"tag", "fresh"});
  EXPECT_EQ(ok(list_log(r.root(), {}, kLocal))[0].refs.size(), 1u) << "labels listed again within 5 s";
  advance_git_cache_clock_for_testing(std::chrono::milliseconds(4900));
  EXPECT_EQ(ok(list_log(r.root(), {}, kLocal))[0].refs.size(), 1u) << "labels listed again after 4.9 s";
  advance_git_cache_clock_for_testing(std::chrono::milliseconds(100));
  EXPECT_EQ(ok(list_log(r.root(), {}, kLocal))[0].refs.size(), 2u);
  set_git_cache_clock_stopped_for_testing(false);
}

// A history of `count` commits whose order is hard to continue: side branches that fork and merge
// back (one octopus of three), a second root, tags, and only a handful of distinct commit times, so
// git's date order is mostly decided by its ties.
void add_merge_history(const TempRepo& r, int count) {
  std::string stream;
  int mark = 0;
  auto commit = [&](const std::string& ref, const std::vector<int>& parents) {
    const std::string msg = "c" + std::to_string(++mark);
    const std::string when = std::to_string(1700000000 + (mark * 7919) % 5) + " +0000";
    stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\nauthor A <a@x> " + when +
              "\ncommitter A <a@x> " + when + "\ndata " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (!parents.empty()) stream += "from :" + std::to_string(parents[0]) + "\n";
    for (std::size_t i = 1; i < parents.size(); ++i) stream += "merge :" + std::to_string(parents[i]) + "\n";
    stream += "\n";
    return mark;
  };
  int main = commit("refs/heads/main", {});
  int other = commit("refs/heads/other", {});
  std::vector<int> open;
  while (mark < count) {
    const int step = mark % 23;
    if (step == 3 || step == 4) open.push_back(main);
    if (!open.empty() && step > 4 && step < 12) {
      const std::size_t lane = static_cast<std::size_t>(mark) % open.size();
      open[lane] = commit("refs/heads/side" + std::to_string(lane), {open[lane]});
    } else if (!open.empty() && step == 12) {
      std::vector<int> parents{main};
      parents.insert(parents.end(), open.begin(), open.end());
      main = commit("refs/heads/main", parents);
      open.clear();
    } else {
      main = commit("refs/heads/main", {main});
    }
    if (mark % 97 == 0)
      stream += "reset refs/tags/t" + std::to_string(mark) + "\nfrom :" + std::to_string(main) + "\n\n";
    if (mark % 500 == 0) other = commit("refs/heads/other", {other});
  }
  r.git({"fast-import", "--quiet"}, stream);
  r.git({"update-ref", "refs/remotes/origin/main", "main~40"});
}

std::string log_json(const std::string& root, const LogQuery& q) {
  auto r = list_log(root, q, kLocal);
  return r ? to_json(*r).dump() : "error: " + r.error().message;
}

// The same page from git log --skip itself, as every caller got it before the walk was kept.
std::string skip_page_json(const std::string& root, const LogQuery& q) {
  set_log_walk_cache_for_testing(false);
  std::string out = log_json(root, q);
  set_log_walk_cache_for_testing(true);
  return out;
}

TEST(GitLog, PagesFromTheKeptWalkEqualGitsSkipPages) {
  TempRepo r;
  add_merge_history(r, 6'200);  // past the first listing of the walk
  r.git({"reset", "-q", "--hard"});
  reset_git_caches_for_testing();
  for (const std::string scope :
       {"all", "current", "branches:current,branch:branch:side1,remote:origin/main"}) {
    SCOPED_TRACE(scope);
    // Every page of the whole history once, in the order a scrolling page asks for them, joins up
    // to git's one listing of it.
    if (scope == "all") {
      std::string ids;
      for (std::uint32_t skip = 0;; skip += 200) {
        const auto page = ok(list_log(r.root(), {.limit = 200, .skip = skip, .scope = scope}, kLocal));
        if (page.empty()) break;
        for (const auto& e : page) ids += e.sha + "\n";
      }
      EXPECT_EQ(ids, r.git({"log", "--date-order", "--format=%H", "--all"}));
    }
    // Odd sizes and offsets across the end of the first listing and of the history.
    for (const auto& [skip, limit] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1, 1}, {4'999, 2}, {5'000, 50}, {4'990, 30}, {6'150, 200}, {6'199, 7}, {90'000, 50}}) {
      const LogQuery q{.limit = limit, .skip = skip, .scope = scope};
      EXPECT_EQ(log_json(r.root(), q), skip_page_json(r.root(), q)) << skip << "+" << limit;
    }
  }
  // The walk is kept: it holds the whole history of --all (both roots and every branch).
  const std::string all = r.git({"rev-list", "--all", "--count"});
  EXPECT_EQ(std::to_string(cached_walk_length(kLocal, r.root(), {"--all"})) + "\n", all);
}

TEST(GitLog, AKeptWalkFollowsTheHistoryWhenItChanges) {
  TempRepo r;
  add_merge_history(r, 400);
  r.git({"reset", "-q", "--hard"});
  const std::string old = r.git({"rev-parse", "main~30"}).substr(0, 40);
  struct Change {
    const char* what;
    std::vector<std::vector<std::string>> commands;
  };
  const std::vector<Change> changes{
      {"a new commit on the current branch", {{"commit", "-q", "--allow-empty", "-m", "new"}}},
      {"a branch at an old commit", {{"branch", "late", old}}},
      {"a branch deleted", {{"branch", "-D", "side0"}}},
      {"a tag on a fresh root", {{"tag", "orphan", "HEAD^{tree}"}}},  // a tree, not a commit
      {"HEAD detached at a commit no ref holds",
       {{"commit", "-q", "--allow-empty", "-m", "x"},
        {"checkout", "-q", "HEAD~1"},
        {"branch", "-f", "main", "HEAD~2"}}},
      {"an unborn branch checked out", {{"checkout", "-q", "--orphan", "unborn"}}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    for (const std::string scope : {"all", "current"}) {
      const LogQuery q{.limit = 50, .skip = 50, .scope = scope};
      EXPECT_EQ(log_json(r.root(), q), skip_page_json(r.root(), q)) << "before, " << scope;
    }
    for (const auto& cmd : c.commands) r.git(cmd);
    for (const std::string scope : {"all", "current"}) {
      const LogQuery q{.limit = 50, .skip = 50, .scope = scope};
      EXPECT_EQ(log_json(r.root(), q), skip_page_json(r.root(), q)) << "after, " << scope;
    }
  }
  // A branch that is gone, or a scope git does not know, answers the empty page as before.
  EXPECT_EQ(log_json(r.root(), {.limit = 50, .skip = 50, .scope = "branch:branch:nope"}), "[]");
}

// ---- remotes, push, pull, fetch ---------------------------------------------------------------

TEST(GitRemotes, ListingRedactsPasswords) {
  TempRepo r;
  EXPECT_TRUE(ok(list_remotes(r.root(), kLocal)).empty());
  r.git({"remote", "add", "origin", "https://me:hunter2@example.com/r.git"});
  r.git({"config", "--add", "remote.origin.url", "git@example.com:r.git"});
  r.git({"remote", "add", "my.fork", "/srv/fork.git"});
  EXPECT_EQ(ok(list_remotes(r.root(), kLocal)),
            (std::vector<GitRemoteInfo>{{"origin", "https://me:***@example.com/r.git"},
                                        {"origin", "git@example.com:r.git"},
                                        {"my.fork", "/srv/fork.git"}}));
}

TEST(GitPush, ToTheBareRemoteAndItsRefusals) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  a.write("p.txt", "p\n");
  const std::string sha = a.commit_all("to push");
  const GitPushResult pushed = ok(push_current(a.root(), kLocal));
  EXPECT_EQ(pushed.remote, "origin");
  EXPECT_EQ(pushed.branch, "main");
  EXPECT_EQ(pair.origin.head(), sha);

  a.git({"checkout", "-q", "-b", "topic/new"});
  EXPECT_EQ(err(push_current(a.root(), kLocal)),
            "no upstream configured. Run `git push -u origin <branch>` first.");
  const GitPushResult set = ok(push_set_upstream(a.root(), "origin", "topic/new", kLocal));
  EXPECT_EQ(set.branch, "topic/new");
  EXPECT_EQ(a.git({"rev-parse", "--abbrev-ref", "@{u}"}), "origin/topic/new\n");

  // "+main" would force-push over the remote's history.
  a.git({"checkout", "-q", "--orphan", "rewrite"});
  a.write("other.txt", "o\n");
  a.commit_all("unrelated");
  for (const auto& [remote, branch] : std::vector<std::pair<std::string, std::string>>{{"origin", "+main"},
                                                                                       {"origin", "-f"},
                                                                                       {"-x", "main"},
                                                                                       {"", "main"},
                                                                                       {"origin", ""},
                                                                                       {"ori\tgin", "main"},
                                                                                       {"origin", "ma\nin"}})
    EXPECT_EQ(err(push_set_upstream(a.root(), remote, branch, kLocal)), "git push: invalid upstream target")
        << branch;
  EXPECT_EQ(pair.origin.head(), sha);
  EXPECT_TRUE(err(push_set_upstream(a.root(), "origin", "rewrite:main", kLocal))
                  .starts_with("git push --set-upstream failed: "));
  EXPECT_EQ(pair.origin.head(), sha);
}

TEST(GitPullFetch, FastForwardDivergedAndPrune) {
  RemotePair pair;
  TempRepo& a = *pair.clone;
  auto b = pair.second_clone();
  b->write("b.txt", "b\n");
  const std::string b_sha = b->commit_all("from b");
  b->git({"push", "-q"});
  b->git({"push", "-q", "origin", "main:doomed"});
  ok(pull_ff_only(a.root(), kLocal));
  EXPECT_EQ(a.head(), b_sha);

  b->git({"push", "-q", "origin", "--delete", "doomed"});
  EXPECT_NE(a.git({"branch", "-r"}).find("origin/doomed"), std::string::npos);
  ok(fetch_prune(a.root(), kLocal));
  EXPECT_EQ(a.git({"branch", "-r"}).find("origin/doomed"), std::string::npos);

  b->write("b2.txt", "b\n");
  b->commit_all("b again");
  b->git({"push", "-q"});
  a.write("a.txt", "a\n");
  const std::string a_sha = a.commit_all("a diverges");
  EXPECT_TRUE(err(pull_ff_only(a.root(), kLocal)).starts_with("git pull failed: "));
  EXPECT_EQ(a.head(), a_sha);
  a.git({"checkout", "-q", "-b", "no-upstream"});
  EXPECT_TRUE(err(pull_ff_only(a.root(), kLocal)).starts_with("git pull failed: "));
}

}  // namespace
}  // namespace zorvyn::git
