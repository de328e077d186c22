// The git commands through the real dispatcher: argument reading, JSON answers and error texts.
#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "unit/git_fixture.h"

namespace zorvyn::app {
namespace {

using git::testing::TempRepo;
namespace fs = std::filesystem;

// Sends calls by command name with JSON arguments through a host built on the application's
// dispatcher, so argument reading and error texts are tested along with the git work. GoogleTest
// makes a new fixture for each test, and with it a new host.
class GitCommands : public ::testing::Test {
 protected:
  Answer call(std::string_view name, Json args) { return host_.call(name, std::move(args)); }
  HeadlessHost host_{command_dispatcher()};
};

TEST_F(GitCommands, RegisteredWithoutErrors) {
  EXPECT_TRUE(command_dispatcher().registration_errors().empty());
}

// Follows one file from untracked to committed in a new repository; the steps build on each other,
// as the log can show one entry only after the commit. The blank in the file name shows that paths
// come back whole and without quotes.
TEST_F(GitCommands, StatusStageCommitAndLogAnswerTheirRecords) {
  TempRepo r;
  r.write("a b.txt", "x\n");
  Answer status = call("git_status", {{"repoRoot", r.root()}});
  ASSERT_TRUE(status.ok) << status.error();
  const Json s = status.value();
  EXPECT_EQ(s["repoRoot"], r.root());
  // No commit exists yet, so there is no head to name; the answer holds null and not an empty
  // string.
  EXPECT_TRUE(s["headSha"].is_null());
  EXPECT_TRUE(s["upstream"].is_null());
  ASSERT_EQ(s["changedFiles"].size(), 1u);
  EXPECT_EQ(s["changedFiles"][0]["path"], "a b.txt");
  EXPECT_TRUE(s["changedFiles"][0]["originalPath"].is_null());
  EXPECT_EQ(s["changedFiles"][0]["statusLabel"], "Untracked");

  // A command that has nothing to return answers JSON null.
  EXPECT_EQ(call("git_stage", {{"repoRoot", r.root()}, {"paths", {"a b.txt"}}}).value(), Json(nullptr));
  // The blanks around the message are trimmed before the commit, so the summary is "first". By the
  // same rule a message of only white space counts as empty and is refused further down.
  const Answer commit = call("git_commit", {{"repoRoot", r.root()}, {"message", " first "}});
  ASSERT_TRUE(commit.ok) << commit.error();
  EXPECT_EQ(commit.value()["summary"], "first");
  EXPECT_EQ(commit.value()["commitSha"], r.head());

  const Json log = call("git_log", {{"repoRoot", r.root()}, {"limit", 5}, {"scope", "current"}}).value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["refs"], Json::parse(R"([{"kind":"branch","name":"main"}])"));
  EXPECT_EQ(log[0]["filesChanged"], 0);
  EXPECT_EQ(call("git_log", {{"repoRoot", r.root()}, {"scope", "nope"}}).error(),
            "git log: invalid history scope");
  EXPECT_EQ(call("git_commit", {{"repoRoot", r.root()}, {"message", "\n "}}).error(),
            "commit message cannot be empty");

  const fs::path outside = git::testing::make_temp_dir("norepo");
  // A folder outside any repository is a normal answer, null, and not an error.
  EXPECT_EQ(call("git_resolve_repo", {{"cwd", outside.string()}}).value(), Json(nullptr));
  fs::remove_all(outside);
}

// Arguments are read before any git work: /tmp need not be a repository, because each call already
// fails on a key and names it. A wrong element inside a list is reported under the key of the
// whole list.
TEST_F(GitCommands, ArgumentErrorsNameTheKeyAndRunNothing) {
  EXPECT_EQ(
      call("git_status", Json::object()).error(),
      "invalid args `repoRoot` for command `git_status`: command git_status missing required key repoRoot");
  EXPECT_EQ(
      call("git_status", {{"repoRoot", "/tmp"}, {"workspaceEnv", 5}}).error(),
      "invalid args `workspaceEnv` for command `git_status`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(
      call("git_stage", {{"repoRoot", "/tmp"}, {"paths", "a"}}).error().starts_with("invalid args `paths`"));
  EXPECT_TRUE(call("git_stage", {{"repoRoot", "/tmp"}, {"paths", {"a", 1}}})
                  .error()
                  .starts_with("invalid args `paths`"));
  EXPECT_TRUE(call("git_diff", {{"repoRoot", "/tmp"}}).error().starts_with("invalid args `staged`"));
  // Both arguments wrong: the one read first is named.
  EXPECT_TRUE(
      call("git_log", {{"repoRoot", 1}, {"limit", -1}}).error().starts_with("invalid args `repoRoot`"));
  EXPECT_TRUE(
      call("git_log", {{"repoRoot", "/tmp"}, {"limit", -1}}).error().starts_with("invalid args `limit`"));
}

TEST_F(GitCommands, DiscardEntriesAsObjectsOrPairs) {
  TempRepo r;
  r.write("t.txt", "orig\n");
  r.commit_all("base");
  r.write("t.txt", "changed\n");
  r.write("u.txt", "u\n");
  r.write("v.txt", "v\n");
  // Both malformed calls must fail before anything is discarded, which the check that u.txt still
  // exists confirms.
  EXPECT_EQ(call("git_discard", {{"repoRoot", r.root()}, {"entries", Json::parse(R"([{"path":"u.txt"}])")}})
                .error(),
            "invalid args `entries` for command `git_discard`: missing field `untracked`");
  EXPECT_TRUE(call("git_discard", {{"repoRoot", r.root()}, {"entries", Json::parse(R"([["u.txt"]])")}})
                  .error()
                  .ends_with("invalid length 1, expected struct DiscardEntry with 2 elements"));
  EXPECT_TRUE(r.exists("u.txt"));
  // An entry may be an object, whose unknown keys are ignored, or a pair of path and untracked
  // flag. A false flag restores t.txt to its committed text, a true one deletes u.txt, and v.txt,
  // which is not listed, must remain.
  const Json entries = Json::parse(R"([{"path":"t.txt","untracked":false,"extra":1},["u.txt",true]])");
  const Answer a = call("git_discard", {{"repoRoot", r.root()}, {"entries", entries}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(r.read("t.txt"), "orig\n");
  EXPECT_FALSE(r.exists("u.txt"));
  EXPECT_TRUE(r.exists("v.txt"));
}

}  // namespace
}  // namespace zorvyn::app
