// Parsers and text rules of the git client, on synthetic git output.
#include <gtest/gtest.h>

#include "git/error.h"
#include "git/parser.h"
#include "git/process.h"

namespace zorvyn::git {
namespace {

using namespace std::string_literals;

TEST(GitWorkspaceEnv, ParsesExactForms) {
  struct Case {
    std::optional<std::string> in;
    WorkspaceEnv::Kind kind;
    std::optional<std::string> distro;
    std::string key;
  };
  const Case cases[] = {
      {std::nullopt, WorkspaceEnv::Kind::Local, std::nullopt, "local"},
      {"local", WorkspaceEnv::Kind::Local, std::nullopt, "local"},
      {"wsl", WorkspaceEnv::Kind::Wsl, std::nullopt, "wsl"},
      {"wsl:", WorkspaceEnv::Kind::Wsl, "", "wsl"},
      {"wsl:Ubuntu 22", WorkspaceEnv::Kind::Wsl, "Ubuntu 22", "wsl:Ubuntu 22"},
      {"WSL", WorkspaceEnv::Kind::Local, std::nullopt, "local"},
      {"wsl ", WorkspaceEnv::Kind::Local, std::nullopt, "local"},
      {"", WorkspaceEnv::Kind::Local, std::nullopt, "local"},
  };
  for (const auto& c : cases) {
    const WorkspaceEnv env = parse_workspace_env(c.in);
    EXPECT_EQ(env.kind, c.kind) << c.in.value_or("(absent)");
    EXPECT_EQ(env.distro, c.distro) << c.in.value_or("(absent)");
    EXPECT_EQ(environment_key(env), c.key);
  }
}

TEST(GitErrors, Texts) {
  EXPECT_EQ(errors::not_available().message, "git is not available on PATH. Install Git and retry.");
  EXPECT_EQ(errors::too_old("2.22.0", "2.23").message,
            "git 2.22.0 is too old; Zorvyn needs git 2.23 or newer.");
  EXPECT_EQ(errors::file_too_large("/r/f", 2097153, 2097152).message,
            "file too large to diff (2097153 bytes, max 2097152): /r/f");
  EXPECT_EQ(errors::command_failed("git status failed", "").message, "git status failed");
  EXPECT_EQ(errors::command_failed("git push", "invalid upstream target").message,
            "git push: invalid upstream target");
  EXPECT_EQ(errors::timed_out("git push failed").message, "git push failed timed out");
  EXPECT_EQ(errors::auth_required("fatal: x").message,
            "authentication required: fatal: x. Configure a credential helper or SSH key.");
  EXPECT_EQ(errors::no_upstream().message,
            "no upstream configured. Run `git push -u origin <branch>` first.");
}

TEST(GitVersion, ParseAndCompare) {
  EXPECT_EQ(parse_git_version("git version 2.45.1.windows.1\n"), "2.45.1");
  EXPECT_EQ(parse_git_version("git version 2.39.5"), "2.39.5");
  EXPECT_EQ(parse_git_version("no digits here"), "unknown");
  struct Case {
    const char* found;
    bool ok;
  };
  for (const Case c : {Case{"2.23", true}, Case{"2.22.9", false}, Case{"3", true}, Case{"2", false},
                       Case{"2.23rc0", false}, Case{"2.39.5", true}, Case{"unknown", false}})
    EXPECT_EQ(version_is_new_enough(c.found, "2.23"), c.ok) << c.found;
}

TEST(GitAvailability, CacheBoundaryIsSixtySeconds) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(availability_entry_fresh(t0, t0 + std::chrono::milliseconds(59'900)));
  EXPECT_FALSE(availability_entry_fresh(t0, t0 + std::chrono::milliseconds(60'000)));
  EXPECT_TRUE(availability_entry_fresh(t0, t0 - std::chrono::seconds(5)));  // clock went back: age 0
}

GitOutput failed(std::string err, std::string out = {}, int code = 1) {
  GitOutput o;
  o.exit_code = code;
  o.stderr_bytes = std::move(err);
  o.stdout_bytes = std::move(out);
  return o;
}

TEST(GitClassify, KindsAndTexts) {
  EXPECT_TRUE(classify_git_failure(failed("fatal: Authentication failed", "", 0), "l").has_value());
  GitOutput timed;
  timed.timed_out = true;
  timed.stderr_bytes = "fatal: Authentication failed";
  EXPECT_EQ(classify_git_failure(timed, "git fetch failed").error().message, "git fetch failed timed out");

  auto auth = classify_git_failure(
      failed("  fatal: AUTHENTICATION FAILED for 'https://u:s3cret@h/r'\r\nmore\n"), "l");
  EXPECT_EQ(auth.error().message,
            errors::auth_required("fatal: AUTHENTICATION FAILED for 'https://u:***@h/r'").message);

  EXPECT_EQ(classify_git_failure(
                failed("Host key verification failed.\nfatal: Could not read from remote repository.\n"), "l")
                .error()
                .message,
            errors::host_key_verification().message);
  // Credential phrases win over the host-key phrase.
  EXPECT_EQ(
      classify_git_failure(failed("Host key verification failed.\nPermission denied (publickey).\n"), "l")
          .error()
          .message,
      errors::auth_required("Host key verification failed.").message);
  EXPECT_EQ(classify_git_failure(failed("", "nothing added\n"), "git x failed").error().message,
            "git x failed: nothing added");
  EXPECT_EQ(classify_git_failure(failed("", ""), "git x failed").error().message,
            "git x failed: unknown git error");
  GitOutput signalled;  // killed by a signal: no exit code
  EXPECT_EQ(classify_git_failure(signalled, "git y failed").error().message,
            "git y failed: unknown git error");
}

TEST(GitStatusParse, RecordsOfEveryKind) {
  const std::string out =
      "# branch.oid 0123\0# branch.head main\0# branch.upstream origin/main\0# branch.ab +3 -1\0"
      "1 .M N... 100644 100644 100644 aaa bbb with space.txt\0"
      "2 R. N... 100644 100644 100644 aaa bbb R100 new name\0old name\0"
      "u UU N... 100644 100644 100644 100644 a b c conflict.txt\0"
      "u UD N... 100644 100644 000000 100644 a b c gone.txt\0"
      "? untracked/deep/file\0! ignored.log\0"
      "1 M\0"  // malformed: too short
      "? lat\xe9.txt\0"s;
  const GitStatusSnapshot s = parse_status_v2(out, false);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.head_sha, "0123");
  EXPECT_EQ(s.ahead, 3u);
  EXPECT_EQ(s.behind, 1u);
  EXPECT_FALSE(s.is_detached);
  ASSERT_EQ(s.changed_files.size(), 6u);
  EXPECT_EQ(s.changed_files[0].path, "with space.txt");
  EXPECT_EQ(s.changed_files[0].status_label, "Modified");
  EXPECT_FALSE(s.changed_files[0].staged);
  EXPECT_EQ(s.changed_files[1].path, "new name");
  EXPECT_EQ(s.changed_files[1].original_path, "old name");
  EXPECT_EQ(s.changed_files[1].status_label, "Renamed");
  EXPECT_EQ(s.changed_files[1].worktree_status, " ");
  EXPECT_EQ(s.changed_files[2].status_label, "Unmerged");
  EXPECT_EQ(s.changed_files[3].status_label, "Deleted");
  EXPECT_EQ(s.changed_files[4].path, "untracked/deep/file");
  EXPECT_TRUE(s.changed_files[4].untracked);
  EXPECT_EQ(s.changed_files[5].path, "lat\xef\xbf\xbd.txt");  // one bad name does not empty the list
}

TEST(GitStatusParse, TruncatedOutputDropsTheUnfinishedRecord) {
  const std::string out = "# branch.head (detached)\0? a.txt\0? b.t"s;
  const GitStatusSnapshot s = parse_status_v2(out, true);
  EXPECT_TRUE(s.is_detached);
  EXPECT_EQ(s.branch, "(detached)");
  ASSERT_EQ(s.changed_files.size(), 1u);
  EXPECT_EQ(s.changed_files[0].path, "a.txt");
  EXPECT_TRUE(s.truncated);
}

TEST(GitChangeFromXy, LabelTable) {
  struct Case {
    char x, y;
    const char* label;
    bool staged, unstaged;
  };
  const Case cases[] = {{' ', 'M', "Modified", false, true}, {'M', ' ', "Modified", true, false},
                        {'A', 'M', "Added", true, true},     {'R', 'M', "Modified", true, true},
                        {'R', ' ', "Renamed", true, false},  {'U', 'U', "Unmerged", true, true},
                        {'U', 'A', "Unmerged", true, true},  {'A', 'A', "Added", true, true},
                        {'D', 'D', "Deleted", true, true},   {'U', 'D', "Deleted", true, true},
                        {'D', 'U', "Deleted", true, true},   {'T', ' ', "Changed", true, false},
                        {'C', ' ', "Copied", true, false},   {'?', '?', "Untracked", false, true}};
  for (const auto& c : cases) {
    const auto f = git_change_from_xy(c.x, c.y, "p", std::nullopt);
    EXPECT_EQ(f.status_label, c.label) << c.x << c.y;
    EXPECT_EQ(f.staged, c.staged) << c.x << c.y;
    EXPECT_EQ(f.unstaged, c.unstaged) << c.x << c.y;
  }
}

TEST(GitNumstatParse, StatusRulesAndTotals) {
  const std::string out =
      "10\t0\tadded.txt\n0\t7\tgone.txt\n3\t2\tboth.txt\n-\t-\tbin.dat\n0\t0\tempty\n"
      "1\t1\tsrc/{a => b}/c.txt\n\n5\t0\t\nno tabs\n2\t0\tlat\xe9\tx\n";
  const GitCommitStat s = parse_numstat(out);
  ASSERT_EQ(s.file_changes.size(), 7u);
  const char* want[] = {"added", "deleted", "modified", "modified", "modified", "renamed", "added"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(s.file_changes[i].status, want[i]) << i;
  EXPECT_TRUE(s.file_changes[3].is_binary);
  EXPECT_EQ(s.file_changes[5].path, "src/{a => b}/c.txt");
  EXPECT_EQ(s.file_changes[6].path, "lat\xef\xbf\xbd\tx");
  EXPECT_EQ(s.files_changed, 7u);
  EXPECT_EQ(s.insertions, 16u);
  EXPECT_EQ(s.deletions, 10u);
}

// `--raw` lines come first, one per file in the numstat lines' order: their letter is the status,
// whatever the counts say. A merge prints no raw lines, so its counts decide.
TEST(GitNumstatParse, RawLettersDecideTheStatus) {
  const std::string out =
      ":000000 100644 0000000 bdc955b A\tnew.bin\n"
      ":100644 100644 1111111 2222222 M\tgrow.txt\n"
      ":100644 000000 3333333 0000000 D\tempty\n"
      ":100644 100644 206b378 206b378 R100\ta\t\"t\\tab\"\n"
      ":120000 100644 4444444 5555555 T\tlink\n"
      "-\t-\tnew.bin\n3\t0\tgrow.txt\n0\t0\tempty\n0\t0\ta => \"t\\tab\"\n1\t1\tlink\n";
  const GitCommitStat s = parse_numstat(out);
  ASSERT_EQ(s.file_changes.size(), 5u);
  const char* want[] = {"added", "modified", "deleted", "renamed", "modified"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.file_changes[i].status, want[i]) << i;
  EXPECT_TRUE(s.file_changes[0].is_binary);
  EXPECT_EQ(s.file_changes[3].path, "a => t\tab");
  EXPECT_EQ(s.insertions, 4u);

  const GitCommitStat merge = parse_numstat("::100644 100644 100644 1 2 3 MM\tx\n1\t0\tb\n");
  ASSERT_EQ(merge.file_changes.size(), 1u);
  EXPECT_EQ(merge.file_changes[0].status, "added");
}

// What git 2.39 prints with core.quotePath=false for names holding quotes, backslashes, tabs or
// newlines; malformed quoting is left as it came.
TEST(GitNumstatParse, QuotedNamesAreUnquoted) {
  struct Case {
    std::string field, path, status;
  };
  const Case cases[] = {
      {R"("quote\"d.txt")", "quote\"d.txt", "added"},
      {R"("new\nline.txt")", "new\nline.txt", "added"},
      {R"("lat\351\\b.txt")", "lat\xef\xbf\xbd\\b.txt", "added"},  // an octal byte that is not UTF-8
      {"\"lat\xc3\xa9\\\\b.txt\"", "lat\xc3\xa9\\b.txt", "added"},
      {R"("d/quote\"d.txt" => "d/q\"2.txt")", "d/quote\"d.txt => d/q\"2.txt", "renamed"},
      {R"(plain name => "tab\tname")", "plain name => tab\tname", "renamed"},
      {R"("tab\tname" => plain)", "tab\tname => plain", "renamed"},
      {R"("unclosed)", R"("unclosed)", "added"},
      {R"("bad\q")", R"("bad\q")", "added"},
      {R"("a" trailing)", R"("a" trailing)", "added"},
  };
  for (const auto& c : cases) {
    const GitCommitStat s = parse_numstat("1\t0\t" + c.field + "\n");
    ASSERT_EQ(s.file_changes.size(), 1u) << c.field;
    EXPECT_EQ(s.file_changes[0].path, c.path) << c.field;
    EXPECT_EQ(s.file_changes[0].status, c.status) << c.field;
  }
}

TEST(GitLogParse, FieldsRefsAndBadBytes) {
  const std::string a(40, 'a'), b(40, 'b');
  RefLabelMap labels =
      parse_ref_labels(a + "||refs/heads/main\n" + b + "|" + a + "|refs/tags/v1\n" + a +
                       "||refs/remotes/origin/HEAD\n" + a + "||refs/remotes/origin/main\nzz||refs/heads/x\n");
  const std::string out = a +
                          "\x1f"
                          "Ann\x1f"
                          "ann@x\x1f"
                          "1700000000\x1f" +
                          b + " " + b +
                          "\x1f"
                          "subj\x1f"
                          "with sep\n" +
                          b +
                          "\x1f"
                          "B\xe9\x1f"
                          "b@x\x1f"
                          "nope\x1f\x1f"
                          "root\n" +
                          "zz\x1fskipped\n\nno separator\n";
  const auto entries = parse_log(out, labels, false);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].short_sha, "aaaaaaa");
  EXPECT_EQ(entries[0].parents.size(), 2u);
  EXPECT_EQ(entries[0].subject, "subj\x1fwith sep");
  EXPECT_EQ(entries[0].timestamp_secs, 1700000000);
  ASSERT_EQ(entries[0].refs.size(), 3u);  // main, v1 (peeled), origin/main; never origin/HEAD
  EXPECT_EQ(entries[0].refs[0], (GitRefLabel{"main", "branch"}));
  EXPECT_EQ(entries[0].refs[1], (GitRefLabel{"v1", "tag"}));
  EXPECT_EQ(entries[0].refs[2], (GitRefLabel{"origin/main", "remote"}));
  EXPECT_EQ(entries[1].author, "B\xef\xbf\xbd");  // a Latin-1 author does not blank the page
  EXPECT_EQ(entries[1].timestamp_secs, 0);
  EXPECT_TRUE(entries[1].parents.empty());
}

TEST(GitRemotesParse, NamesUrlsAndMaskedPasswords) {
  const auto remotes = parse_remotes(
      "remote.origin.url https://user:tok3n@example.com/r.git\nremote.origin.url git@host:r.git\n"
      "remote.my.fork.url  ssh://git@host:22/r  \nremote..url x\nremote.url y\nremote.x.url\nbroken\n");
  ASSERT_EQ(remotes.size(), 3u);
  EXPECT_EQ(remotes[0], (GitRemoteInfo{"origin", "https://user:***@example.com/r.git"}));
  EXPECT_EQ(remotes[1], (GitRemoteInfo{"origin", "git@host:r.git"}));
  EXPECT_EQ(remotes[2], (GitRemoteInfo{"my.fork", "ssh://git@host:22/r"}));
}

TEST(GitRedact, OnlyPasswordsAreMasked) {
  EXPECT_EQ(redact_url_credentials("fatal: unable to access 'https://a:b@h:8443/x/': 401"),
            "fatal: unable to access 'https://a:***@h:8443/x/': 401");
  EXPECT_EQ(redact_url_credentials("ssh://git@h/x and http://h/y"), "ssh://git@h/x and http://h/y");
  EXPECT_EQ(redact_url_credentials("two https://u:p@a https://v:q@b"), "two https://u:***@a https://v:***@b");
}

TEST(GitLogScope, Grammar) {
  struct Case {
    std::optional<std::string> scope;
    std::vector<std::string> revs;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, {"--all"}, nullptr},
      {"all", {"--all"}, nullptr},
      {"current", {"HEAD"}, nullptr},
      {"branch:remote:origin/feature", {"refs/remotes/origin/feature"}, nullptr},
      {"branch:branch:a:b", {"refs/heads/a:b"}, nullptr},
      {"branches:current,branch:branch:main,remote:origin/dev",
       {"HEAD", "refs/heads/main", "refs/remotes/origin/dev"},
       nullptr},
      {"branch:main", {}, "git log: invalid branch scope"},
      {"branch:tag:stable", {}, "git log: invalid branch scope"},
      {"branch:current", {}, "git log: invalid branch scope"},
      {"branches:", {}, "git log: invalid branch scope"},
      {"branches:current,", {}, "git log: invalid branch scope"},
      {"branch:branch:a\nb", {}, "git log: invalid branch scope"},
      {"branch:branch:", {}, "git log: invalid branch scope"},
      {"Current", {}, "git log: invalid history scope"},
      {"all ", {}, "git log: invalid history scope"},
      {"", {}, "git log: invalid history scope"},
  };
  for (const auto& c : cases) {
    auto r = parse_log_scope(c.scope);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << *c.scope;
      EXPECT_EQ(r.error().message, c.error) << *c.scope;
    } else {
      ASSERT_TRUE(r.has_value()) << c.scope.value_or("(absent)");
      EXPECT_EQ(*r, c.revs);
    }
  }
}

TEST(GitText, ShaControlAndWhitespace) {
  EXPECT_TRUE(is_hex_sha("ABCdef0"));
  EXPECT_FALSE(is_hex_sha(""));
  EXPECT_FALSE(is_hex_sha("abcg"));
  EXPECT_TRUE(is_hex_sha(std::string(64, 'a')));
  EXPECT_FALSE(is_hex_sha(std::string(65, 'a')));
  EXPECT_TRUE(has_control_character("a\tb"));
  EXPECT_TRUE(has_control_character("a\xc2\x85"));  // U+0085
  EXPECT_FALSE(has_control_character("a b\xc3\xa9"));
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 \n msg\xc2\xa0x \t\xc2\xa0"), "msg\xc2\xa0x");
  EXPECT_EQ(trim_unicode_whitespace(" \n\t "), "");
}

}  // namespace
}  // namespace zorvyn::git
