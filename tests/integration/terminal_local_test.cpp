// Local terminals against real bash through the headless host: output, resize, flow control with a
// large paste, the one exit event, reaping, the shell-integration reports and the child's
// descriptors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "terminal/local_terminal.h"
#include "terminal/shell_integration.h"
#include "terminal/terminal_registry.h"

namespace zorvyn {
namespace {
namespace fs = std::filesystem;
using app::HeadlessHost;
using app::Json;
using namespace std::chrono_literals;

std::string new_id() {
  static std::atomic<int> n{0};
  return "term-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

std::string output_of(const HeadlessHost& host, const std::string& id) {
  std::string all;
  for (const auto& e : host.events_named(terminal::output_event_name(id)))
    all += e.payload.get<std::string>();
  return all;
}

// Waits until the terminal's collected output contains `needle`.
bool wait_output(const HeadlessHost& host, const std::string& id, const std::string& needle,
                 std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const auto name = terminal::output_event_name(id);
  while (std::chrono::steady_clock::now() < end) {
    const auto n = host.events_named(name).size();
    if (output_of(host, id).find(needle) != std::string::npos) return true;
    host.wait_for_event(name, n + 1, 50ms);
  }
  return output_of(host, id).find(needle) != std::string::npos;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LocalTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zorvyn-term-" + std::to_string(::getpid()));
    fs::create_directories(home_ / "run");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    ::setenv("PS1", "$ ", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::string create(Json extra = Json::object()) {
    const auto id = new_id();
    Json args = {{"sessionId", id}, {"cols", 80}, {"rows", 24}};
    args.update(extra);
    const auto answer = host_.call("terminal_create", args);
    EXPECT_TRUE(answer.ok) << answer.body;
    return id;
  }
  void input(const std::string& id, const std::string& data) {
    const auto answer = host_.call("terminal_input", {{"sessionId", id}, {"data", data}}, 10s);
    EXPECT_TRUE(answer.ok) << answer.body;
  }
  void close(const std::string& id) {
    auto session = terminal::terminal_sessions().get(id);
    ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", id}}).ok);
    if (session) {
      EXPECT_TRUE(session->wait_ended(std::chrono::steady_clock::now() + 10s));
    }
  }
  std::uint32_t pid_of(const std::string& id) {
    auto session = terminal::terminal_sessions().get(id);
    return session && session->pid() ? *session->pid() : 0;
  }

  fs::path home_;
  HeadlessHost host_;
};

TEST_F(LocalTerminalTest, EchoArrivesAndResizeReachesStty) {
  const auto id = create();
  input(id, "echo h''i\n");
  EXPECT_TRUE(wait_output(host_, id, "hi\r\n"));
  ASSERT_TRUE(host_.call("terminal_resize", {{"sessionId", id}, {"cols", 120}, {"rows", 40}}).ok);
  input(id, "stty size\n");
  EXPECT_TRUE(wait_output(host_, id, "40 120"));
  close(id);
}

TEST_F(LocalTerminalTest, ConfiguredLocalShellIsTheProgramStarted) {
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  auto config = config::ZorvynConfig::make_default();
  config.terminalSettings.localShell = "/bin/sh";
  ASSERT_TRUE(config::save_config(config));
  const auto id = create();
  input(id, "echo \"shell=$0\"\n");
  EXPECT_TRUE(wait_output(host_, id, "shell=/bin/sh"));
  close(id);
  ::unsetenv("XDG_CONFIG_HOME");
}

// A character cut across two reads arrives whole; one cut off by the end of the output becomes a
// single U+FFFD just before the exit event.
TEST_F(LocalTerminalTest, SplitCharacterArrivesWholeAndATruncatedOneEndsAsReplacement) {
  const auto id = create();
  // One command, so the integration's title reports do not land between the two halves.
  input(id, "sh -c \"printf 'A\\342\\202'; sleep 0.3; printf '\\254B\\n'\"\n");
  EXPECT_TRUE(wait_output(host_, id,
                          "A\xE2\x82\xAC"
                          "B"));
  EXPECT_EQ(output_of(host_, id).find("\xEF\xBF\xBD"), std::string::npos);
  input(id, "exec sh -c \"printf 'Z\\342\\202'\"\n");
  ASSERT_TRUE(host_.wait_for_event(terminal::exit_event_name(id)));
  const auto all = output_of(host_, id);
  EXPECT_NE(all.find("Z\xEF\xBF\xBD"), std::string::npos);
  close(id);
}

// A producer that writes as fast as it can gets few large events, and commands for the terminal
// still answer at once while it runs.
TEST_F(LocalTerminalTest, FastProducerIsCoalescedAndInputStaysResponsive) {
  const auto id = create();
  input(id, "timeout 1 yes; echo DO''NE\n");
  ASSERT_TRUE(wait_output(host_, id, "y\r\ny\r\n"));
  const auto t0 = std::chrono::steady_clock::now();
  input(id, "#");
  ASSERT_TRUE(host_.call("terminal_resize", {{"sessionId", id}, {"cols", 100}, {"rows", 30}}).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  ASSERT_TRUE(wait_output(host_, id, "DONE"));
  const auto events = host_.events_named(terminal::output_event_name(id)).size();
  const auto bytes = output_of(host_, id).size();
  // One event per read would be one per few KiB; batching keeps it near one per window.
  EXPECT_LT(events, 600u) << bytes << " bytes";
  close(id);
}

TEST_F(LocalTerminalTest, UnknownSessionsAnswerNotFound) {
  for (const char* cmd : {"terminal_input", "terminal_resize", "get_terminal_cwd"}) {
    const auto answer = host_.call(cmd, {{"sessionId", "nope"}, {"data", "x"}, {"cols", 1}, {"rows", 1}});
    EXPECT_FALSE(answer.ok) << cmd;
    EXPECT_EQ(answer.error(), "terminal session not found") << cmd;
  }
  EXPECT_TRUE(host_.call("terminal_set_flow_control", {{"sessionId", "nope"}, {"blocked", true}}).ok);
  EXPECT_TRUE(host_.call("terminal_close", {{"sessionId", "nope"}}).ok);
  const auto ssh = host_.call(
      "terminal_create", {{"sessionId", "s1"}, {"cols", 80}, {"rows", 24}, {"connection", {{"host", "h"}}}});
  EXPECT_EQ(ssh.error(), "missing field `port`");  // an incomplete connection starts nothing
  EXPECT_FALSE(terminal::pending_ssh_sessions().contains("s1"));
}

TEST_F(LocalTerminalTest, SecondCreateReusesTheSession) {
  const auto id = create();
  const auto pid = pid_of(id);
  ASSERT_TRUE(host_.call("terminal_create", {{"sessionId", id}, {"cols", 80}, {"rows", 24}}).ok);
  EXPECT_EQ(pid_of(id), pid);
  ASSERT_TRUE(host_.wait_for_event("terminal-status:" + id));
  EXPECT_EQ(host_.events_named("terminal-status:" + id)[0].payload,
            Json({{"status", "ready"}, {"message", nullptr}}));
  close(id);
}

// A paste while the page holds the output back must neither block the call nor the later resume,
// and every byte must come back.
TEST_F(LocalTerminalTest, PasteWhilePausedNeitherDeadlocksNorLosesBytes) {
  const auto id = create();
  input(id, "stty raw -echo; echo RE''ADY; cat\n");
  ASSERT_TRUE(wait_output(host_, id, "READY\n"));
  ASSERT_TRUE(host_.call("terminal_set_flow_control", {{"sessionId", id}, {"blocked", true}}).ok);
  std::string paste;
  for (int i = 0; paste.size() < (1u << 20); ++i) paste += "line-" + std::to_string(i) + ".";
  input(id, paste);
  ASSERT_TRUE(host_.call("terminal_set_flow_control", {{"sessionId", id}, {"blocked", false}}, 5s).ok);
  EXPECT_TRUE(wait_output(host_, id, paste.substr(paste.size() - 40), 30s));
  const auto all = output_of(host_, id);
  // The integration's title report for `cat` comes first.
  const auto echoed = all.substr(all.find("line-0."));
  EXPECT_EQ(echoed.size(), paste.size());
  EXPECT_TRUE(echoed == paste) << echoed.substr(0, 60);
  close(id);
}

TEST_F(LocalTerminalTest, ExactlyOneExitEventAndNoZombie) {
  for (int run = 0; run < 50; ++run) {
    const bool by_close = run % 2 == 1;
    const auto id = create();
    const auto pid = pid_of(id);
    ASSERT_NE(pid, 0u);
    auto session = terminal::terminal_sessions().get(id);
    if (by_close) {
      ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", id}}).ok);
    } else {
      input(id, "exit\n");
    }
    ASSERT_TRUE(host_.wait_for_event(terminal::exit_event_name(id))) << "run " << run;
    ASSERT_TRUE(session->wait_ended(std::chrono::steady_clock::now() + 10s));
    if (!by_close) {
      const auto late = host_.call("terminal_input", {{"sessionId", id}, {"data", "x"}});
      EXPECT_EQ(late.error().rfind("failed to write terminal input: ", 0), 0u) << late.body;
      close(id);
    }
    EXPECT_EQ(host_.events_named(terminal::exit_event_name(id)).size(), 1u) << "run " << run;
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "zombie or live child, run " << run;
  }
}

TEST_F(LocalTerminalTest, CloseKillsAShellThatIgnoresHangUp) {
  const auto id = create();
  input(id, "trap '' HUP; echo tr''apped\n");
  ASSERT_TRUE(wait_output(host_, id, "trapped"));
  const auto pid = pid_of(id);
  close(id);
  EXPECT_EQ(host_.events_named(terminal::exit_event_name(id)).size(), 1u);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(LocalTerminalTest, AnOwnerEndWaitsForTheShellAndItsThread) {
  // The last reference to a terminal nobody closed: the shell and the terminal's thread end with it.
  {
    auto session = terminal::start_local_terminal(
        {.session_id = new_id(), .cols = 80, .rows = 24, .cwd = std::nullopt, .local_shell = std::nullopt});
    ASSERT_TRUE(session) << session.error().message;
    const auto pid = (*session)->pid();
    ASSERT_TRUE(pid);
    session->reset();
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid))) << "the shell outlived its owner";
  }
  // At the program's end every terminal is told to end, then each is waited for: a shell that
  // ignores the hang-up is killed after the grace, once, not once per terminal.
  std::vector<std::string> ids;
  std::vector<std::uint32_t> pids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(create());
    input(ids.back(), "trap '' HUP; echo tr''apped\n");
    ASSERT_TRUE(wait_output(host_, ids.back(), "trapped"));
    pids.push_back(pid_of(ids.back()));
  }
  const auto start = std::chrono::steady_clock::now();
  terminal::close_all_terminals();
  EXPECT_LT(std::chrono::steady_clock::now() - start, terminal::kCloseGrace * 2 + 1s);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_FALSE(terminal::terminal_sessions().contains(ids[i]));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pids[i]))) << i;
  }
}

TEST_F(LocalTerminalTest, IntegrationFileReportsFolderAndIsPrivate) {
  const auto id = create({{"cwd", "/tmp"}});
  EXPECT_TRUE(wait_output(host_, id, "\x1b]7;file://"));
  EXPECT_TRUE(wait_output(host_, id, "/tmp\x1b\\"));
  const auto rc = terminal::shell_integration_path(id);
  ASSERT_TRUE(fs::exists(rc));
  EXPECT_EQ(fs::status(rc).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(rc.filename().string().size(), std::string("bashrc-0123456789abcdef.sh").size());
  input(id, "cd /usr\n");
  EXPECT_TRUE(wait_output(host_, id, "/usr\x1b\\"));
  const auto cwd = host_.call("get_terminal_cwd", {{"sessionId", id}});
  EXPECT_EQ(cwd.value(), "/usr");
  close(id);
  EXPECT_FALSE(fs::exists(rc));
}

// The child must own its terminal (own session, controlling terminal), start with default signals
// and see none of our descriptors.
TEST_F(LocalTerminalTest, ChildHasOnlyItsTerminalAndDefaultSignals) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(leaked, 3);
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("SHELL", "/bin/cat", 1);
  const auto id = create();
  const auto pid = pid_of(id);
  input(id, "ready\n");
  ASSERT_TRUE(wait_output(host_, id, "ready"));
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> fds;
  for (const auto& e : fs::directory_iterator(proc / "fd")) fds.insert(e.path().filename());
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "0").string().rfind("/dev/pts/", 0), 0u);
  std::istringstream stat(read_text(proc / "stat"));
  std::string f[8];
  for (auto& x : f) stat >> x;           // pid comm state ppid pgrp session tty_nr tpgid
  EXPECT_EQ(f[5], std::to_string(pid));  // session leader
  EXPECT_EQ(f[4], std::to_string(pid));  // own process group
  EXPECT_NE(f[6], "0");                  // has a controlling terminal
  const auto status = read_text(proc / "status");
  // Signals 32 and 33 belong to the C library, which leaves them ignored in a spawned child.
  const auto ign = status.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  EXPECT_EQ(std::stoull(status.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u) << status;
  EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos);
  const auto env = read_text(proc / "environ");
  EXPECT_NE(env.find(std::string("TERM=xterm-256color\0", 20)), std::string::npos);
  EXPECT_NE(env.find(std::string("COLORTERM=truecolor\0", 20)), std::string::npos);
  ::close(leaked);
  ::signal(SIGPIPE, SIG_DFL);
  close(id);
}

TEST_F(LocalTerminalTest, ShellListStartsWithTheDefault) {
  const auto shells = host_.call("get_local_shells", Json::object()).value();
  ASSERT_TRUE(shells.is_array());
  ASSERT_FALSE(shells.empty());
  EXPECT_EQ(shells[0]["id"], "/bin/bash");
  EXPECT_EQ(shells[0]["name"], "Bash");
  EXPECT_EQ(shells[0]["is_default"], true);
  for (std::size_t i = 1; i < shells.size(); ++i) {
    EXPECT_EQ(shells[i]["is_default"], false);
    EXPECT_NE(shells[i]["id"], "/bin/bash");
  }
}

}  // namespace
}  // namespace zorvyn
