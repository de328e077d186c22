// The git runner against fake `git` programs on PATH: caps, deadlines, the process-group kill,
// the bounded drain, the child's environment, descriptors and session.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "git/operations.h"
#include "git/process.h"
#include "unit/git_fixture.h"

namespace zorvyn::git {
namespace {

using testing::make_temp_dir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = make_temp_dir("fakebin");
    saved_path_ = ::getenv("PATH");
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    reset_git_caches_for_testing();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    set_git_timeout_cap_for_testing(std::nullopt);
    reset_git_caches_for_testing();
    fs::remove_all(bin_);
  }
  // Installs `name` (default git) as a shell script with `body`.
  void install(const std::string& body, const std::string& name = "git") {
    const fs::path p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  GitOutput run(std::vector<std::string> args, std::chrono::seconds timeout = kDefaultTimeout,
                std::optional<std::string> input = std::nullopt) {
    auto out = run_git(WorkspaceEnv::local(), "", std::move(args), timeout, std::move(input));
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
    return out ? *out : GitOutput{};
  }
  fs::path bin_;
  std::string saved_path_;
};

TEST_F(FakeGit, StdoutCapIsExactAndStderrOverflowIsNotFlagged) {
  install("head -c $1 /dev/zero; head -c 3000000 /dev/zero >&2");
  const GitOutput exact = run({"2097152"});
  EXPECT_EQ(exact.stdout_bytes.size(), 2097152u);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.stderr_bytes.size(), 2097152u);
  const GitOutput over = run({"2097153"});
  EXPECT_EQ(over.stdout_bytes.size(), 2097152u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.exit_code, 0);
}

TEST_F(FakeGit, DeadlineKillsTheWholeProcessGroup) {
  const fs::path pidfile = bin_ / "grandchild.pid";
  install("sleep 600 & echo $! > " + pidfile.string() + "; echo started; sleep 600");
  const auto start = Clock::now();
  const GitOutput out = run({}, std::chrono::seconds(1));
  const auto took = Clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.exit_code.has_value());
  EXPECT_EQ(out.stdout_bytes, "started\n");
  EXPECT_LT(took, std::chrono::milliseconds(4000));  // 1 s deadline, not the 600 s sleep
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Gone, or a zombie waiting for its new parent to reap it: either way no longer running. The kill
  // takes effect a moment after it was sent.
  const auto running = [&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid_field, comm, state;
    return static_cast<bool>(stat >> pid_field >> comm >> state) && state != "Z";
  };
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (running() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running()) << "grandchild survived the time-out";
}

TEST_F(FakeGit, BackgroundHolderOfThePipesDelaysTheReturnBoundedly) {
  install("(sleep 20) & echo done; exit 4");
  const auto start = Clock::now();
  const GitOutput out = run({});
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));  // not the 20 s holder
  EXPECT_EQ(out.exit_code, 4);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.stdout_bytes, "done\n");
}

TEST_F(FakeGit, ChildHasOnlyStandardDescriptorsItsOwnSessionAndAQuietEnvironment) {
  install("ls /proc/self/fd; echo ---; cut -d' ' -f6,7 /proc/self/stat; echo ---; env");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec, as a careless library might leave one
  ASSERT_EQ(::dup2(fds[0], 100), 100);
  GitOutput out = run({});
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(100);
  const std::string& text = out.stdout_bytes;
  const std::size_t sep1 = text.find("---\n"), sep2 = text.find("---\n", sep1 + 4);
  ASSERT_NE(sep2, std::string::npos);
  std::set<std::string> seen;
  std::istringstream fd_list(text.substr(0, sep1));
  for (std::string fd; fd_list >> fd;) seen.insert(fd);
  seen.erase("3");  // ls's own directory handle
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2"}));
  std::istringstream stat(text.substr(sep1 + 4, sep2 - sep1 - 4));
  long sid = 0, tty = -1;
  stat >> sid >> tty;
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << "child shares our session";
  EXPECT_EQ(tty, 0) << "child has a controlling terminal";
  const std::string env = text.substr(sep2 + 4);
  for (const char* line : {"GIT_TERMINAL_PROMPT=0\n", "GIT_ASKPASS=\n", "SSH_ASKPASS=\n",
                           "GIT_OPTIONAL_LOCKS=0\n", "LC_ALL=C\n", "SSH_ASKPASS_REQUIRE=never\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line;
}

TEST_F(FakeGit, StdinToAChildThatExitsAtOnceDoesNotKillUs) {
  install("exit 0");
  const GitOutput out = run({}, kDefaultTimeout, std::string(8 * 1024 * 1024, 'x'));
  EXPECT_EQ(out.exit_code, 0);
  install("cat; echo end");
  EXPECT_EQ(run({}, kDefaultTimeout, std::string()).stdout_bytes, "end\n");  // empty input still ends
  EXPECT_EQ(run({}, kDefaultTimeout, std::string("a\0b", 3)).stdout_bytes, std::string("a\0bend\n", 7));
}

TEST_F(FakeGit, ExitCodesWorkingFoldersAndSpawnFailures) {
  install("pwd; exit 3");
  const fs::path dir = make_temp_dir("cwd");
  auto in_dir = run_git(WorkspaceEnv::local(), dir.string(), {}, kDefaultTimeout);
  ASSERT_TRUE(in_dir);
  EXPECT_EQ(in_dir->exit_code, 3);
  EXPECT_EQ(in_dir->stdout_bytes, dir.string() + "\n");
  auto missing_abs = run_git(WorkspaceEnv::local(), "/nonexistent/zorvyn", {}, kDefaultTimeout);
  ASSERT_FALSE(missing_abs);
  EXPECT_TRUE(missing_abs.error().message.starts_with("failed to spawn git: "))
      << missing_abs.error().message;
  EXPECT_TRUE(run_git(WorkspaceEnv::local(), "no/such/relative", {}, kDefaultTimeout).has_value());
  fs::remove_all(dir);
  ::setenv("PATH", "/nonexistent", 1);
  auto none = run_git(WorkspaceEnv::local(), "", {"--version"}, kVersionTimeout);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "failed to spawn git: No such file or directory (os error 2)");
}

TEST_F(FakeGit, AvailabilityVerdictsAreCachedPerEnvironment) {
  install("echo 'git version 2.20.1'");
  EXPECT_EQ(ensure_git_available(WorkspaceEnv::local()).error().message,
            "git 2.20.1 is too old; Zorvyn needs git 2.23 or newer.");
  install("echo 'git version 2.39.5'");
  EXPECT_FALSE(ensure_git_available(WorkspaceEnv::local()).has_value()) << "verdict must be cached";
  // No wsl.exe here: the WSL form is simply unavailable.
  EXPECT_EQ(ensure_git_available(WorkspaceEnv::wsl("dev")).error().message, errors::not_available().message);
  reset_git_caches_for_testing();
  EXPECT_TRUE(ensure_git_available(WorkspaceEnv::local()).has_value());
  install("exit 1");
  reset_git_caches_for_testing();
  EXPECT_EQ(ensure_git_available(WorkspaceEnv::local()).error().message, errors::not_available().message);
  // Every operation opens with the check, even with nothing to do.
  EXPECT_EQ(stage_paths("/tmp", {}, WorkspaceEnv::local()).error().message, errors::not_available().message);
  EXPECT_EQ(create_commit("/tmp", "  ", WorkspaceEnv::local()).error().message,
            errors::not_available().message);
}

TEST_F(FakeGit, WslArgumentOrderThroughAShim) {
  install("for a in \"$@\"; do printf '%s|' \"$a\"; done", "wsl.exe");
  auto out = run_git(WorkspaceEnv::wsl("dev"), "C:/src/app", {"status", "-z"}, kDefaultTimeout);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "-d|dev|--cd|C:/src/app|--exec|git|status|-z|");
  out = run_git(WorkspaceEnv::wsl(""), "", {"x"}, kDefaultTimeout);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "--exec|git|x|");
}

TEST_F(FakeGit, OperationTimeoutsCarryTheirLabels) {
  install("case \"$1\" in --version) echo 'git version 2.39.5';; fetch|log) sleep 30;; *) exit 0;; esac");
  set_git_timeout_cap_for_testing(std::chrono::milliseconds(300));
  EXPECT_EQ(fetch_prune("/tmp", WorkspaceEnv::local()).error().message, "git fetch failed timed out");
  EXPECT_EQ(list_log("/tmp", {}, WorkspaceEnv::local()).error().message, "git log timed out");
}

}  // namespace
}  // namespace zorvyn::git
