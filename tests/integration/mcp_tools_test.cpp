// The two MCP tools against the loopback sshd: sessions published by the desktop process, sessions
// open in this process, saved connections, and what each run leaves in the audit log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "audit/audit_log.h"
#include "config/config_file.h"
#include "integration/ssh_peer.h"
#include "mcp/tools.h"
#include "mcp/transport.h"
#include "platform/credential_store.h"
#include "ssh/active_sessions.h"
#include "terminal/terminal_registry.h"
#include "unit/test_home.h"

namespace zorvyn::mcp {
namespace {
using nlohmann::json;

// Marks a session id as an open terminal; the tools only ask whether it is there.
class OpenTerminal final : public terminal::TerminalSession {
 public:
  std::optional<std::uint32_t> pid() const override { return std::nullopt; }
  Result<void> write_input(std::string) override { return {}; }
  Result<void> resize(std::uint16_t, std::uint16_t) override { return {}; }
  void set_paused(bool) override {}
  void close() override {}
  bool wait_ended(std::chrono::steady_clock::time_point) const override { return true; }
  Result<std::string> working_dir() const override { return fail("none"); }
};

class McpTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", (home_.root() / "run").c_str(), 1);
    ssh::use_session_seal_store(std::make_shared<platform::MemoryCredentialStore>());
    auto p = testing::ssh_peer();
    ASSERT_TRUE(p);
    peer_ = *p;
    trust_peer(true);
  }
  void TearDown() override {
    for (auto& [id, _] : ssh::mcp_session_info().snapshot()) ssh::mcp_session_info().remove(id);
    terminal::terminal_sessions().remove("local-1");
    terminal::terminal_sessions().remove("mem-1");
    ssh::use_session_seal_store(nullptr);
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  void trust_peer(bool trusted, std::vector<config::ConfigConnection> connections = {}) {
    config::ZorvynConfig cfg = config::ZorvynConfig::make_default();
    if (trusted)
      cfg.knownHosts.push_back({peer_.host, peer_.port, testing::keygen_fingerprint(peer_.host_key_pub)});
    cfg.connections = std::move(connections);
    ASSERT_TRUE(config::save_config(cfg));
  }
  config::SshConnectionInput login() const {
    auto c = peer_.connection();
    c.password = peer_.password;
    return c;
  }
  // What the desktop process does when a terminal becomes ready: the record, then the file.
  void publish(const std::string& id) {
    ssh::mcp_session_info().insert(
        id, std::make_shared<ssh::McpSessionInfo>(ssh::McpSessionInfo::from_connection(login())));
    ssh::write_active_sessions_file();
    ssh::mcp_session_info().remove(id);  // as seen by a "--mcp" process: only the file knows it
  }
  static RunOutcome run(const std::string& id, const std::string& command, std::optional<std::string> in = {},
                        std::uint64_t timeout = 20000) {
    return run_command({id, command, std::move(in), timeout});
  }
  // A member of a run's tool text ("stdout", "stderr").
  static std::string member(const RunOutcome& r, const char* name) {
    return json::parse(r->text)[name].get<std::string>();
  }
  static audit::AuditEvent last_audit() {
    auto events = audit::audit_log_read(1);
    return events && !events->empty() ? events->front() : audit::AuditEvent{};
  }

  testing::TestHome home_;
  testing::SshPeer peer_;
};

TEST_F(McpTools, PublishedSessionRunsWithSeparateStreamsStatusAndSignal) {
  publish("pub-1");
  auto r = run("pub-1", "echo hi; echo e >&2; exit 3");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, R"({"stdout":"hi\n","stderr":"e\n","exitStatus":3})");
  const auto audit = last_audit();
  EXPECT_EQ(audit.event, "mcp_run_command");
  EXPECT_EQ(audit.detail, "MCP ran: echo hi; echo e >&2; exit 3 (exit 3)");
  EXPECT_EQ(audit.session_id, "pub-1");
  EXPECT_EQ(audit.user, peer_.user);

  auto killed = run("pub-1", "kill -9 $$");
  ASSERT_TRUE(killed) << killed.error().message;
  EXPECT_EQ(killed->exit_status, 137);
  EXPECT_EQ(killed->exit_signal, "KILL");

  auto bad_out = run("pub-1", "printf '\\377'");
  ASSERT_FALSE(bad_out);
  EXPECT_EQ(bad_out.error().message, "stream did not contain valid UTF-8");
  EXPECT_EQ(last_audit().detail,
            "MCP failed to run: printf '\\377' \u2014 stream did not contain valid UTF-8");
  auto bad_err = run("pub-1", "printf '\\377' >&2; echo ok");
  ASSERT_TRUE(bad_err) << bad_err.error().message;
  EXPECT_EQ(member(bad_err, "stdout"), "ok\n");
  EXPECT_EQ(member(bad_err, "stderr"), "");
}

TEST_F(McpTools, LargeStdinThroughAnEchoingCommandDoesNotDeadlock) {
  publish("pub-1");
  std::string input(8u << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  auto r = run("pub-1", "cat", input);
  ASSERT_TRUE(r) << r.error().message;
  const std::string out = member(r, "stdout");
  EXPECT_EQ(out.size(), input.size());
  EXPECT_TRUE(out == input);
  auto empty = run("pub-1", "wc -c", std::string());
  ASSERT_TRUE(empty) << empty.error().message;
  const std::string count = member(empty, "stdout");
  EXPECT_EQ(count.find_first_not_of(' '), count.find('0'));
}

TEST_F(McpTools, TimeOutIsReportedWithinItsGraceAndAudited) {
  publish("pub-1");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run("pub-1", "sleep 5", std::nullopt, 1000);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("command timed out")) << r.error().message;
  EXPECT_LT(took, std::chrono::milliseconds(2100));
  EXPECT_EQ(last_audit().event, "mcp_run_command_error");
}

// Processes on this machine (the loopback sshd runs here) whose command line holds `marker`.
int processes_with(const std::string& marker) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = testing::read_text(e.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    n += cmdline.find(marker) != std::string::npos;
  }
  return n;
}

// A command that ignores its input and outlives its time-out is ended on the server, also when
// it ignores the polite signal; once it lived on under init until killed by hand.
TEST_F(McpTools, TimedOutCommandDoesNotOutliveItsRun) {
  publish("pub-1");
  const struct {
    const char* name;
    const char* before_sleep;
  } cases[] = {
      {"sleeps", ""},
      {"ignores TERM", "trap '' TERM; "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unique to this run (other test runs share the server): the run's shell and its sleep carry it.
    const std::string marker = "sleep 7777." + std::to_string(::getpid()) + std::to_string(++n);
    const std::string command = c.before_sleep + marker + "; echo m";
    ASSERT_EQ(processes_with(marker), 0);
    auto r = run("pub-1", command, std::nullopt, 1500);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("command timed out")) << r.error().message;
    const auto answered = std::chrono::steady_clock::now();
    while (processes_with(marker) > 0 &&
           std::chrono::steady_clock::now() - answered < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processes_with(marker), 0) << "the command still runs on the server 5 s after the answer";
  }
}

TEST_F(McpTools, UntrustedHostKeyIsRefusedBeforeLogin) {
  publish("pub-1");
  trust_peer(false);
  auto r = run("pub-1", "true");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("is not trusted"), std::string::npos) << r.error().message;
  EXPECT_TRUE(config::load_config()->knownHosts.empty());
}

TEST_F(McpTools, SourcesAreResolvedInOrderAndListedOnce) {
  // An open terminal with its record, a local terminal without one, a published session, and two
  // saved connections of which only one allows headless access.
  terminal::terminal_sessions().insert("mem-1", std::make_shared<OpenTerminal>());
  terminal::terminal_sessions().insert("local-1", std::make_shared<OpenTerminal>());
  publish("pub-1");
  auto info = ssh::McpSessionInfo::from_connection(login());
  ssh::mcp_session_info().insert("mem-1", std::make_shared<ssh::McpSessionInfo>(info));
  config::ConfigConnection allowed;
  allowed.id = "saved-1";
  allowed.host = peer_.host;
  allowed.port = peer_.port;
  allowed.securityType = "password";
  allowed.allowMcpHeadless = true;
  config::ConfigConnection denied = allowed;
  denied.id = "saved-2";
  denied.allowMcpHeadless = std::nullopt;
  config::ConfigConnection duplicate = allowed;
  duplicate.id = "pub-1";
  trust_peer(true, {allowed, denied, duplicate});

  const json listing = json::parse(list_open_connections());
  ASSERT_EQ(listing.size(), 3u) << listing;
  EXPECT_EQ(listing[0]["sessionId"], "mem-1");
  EXPECT_EQ(listing[0]["name"], peer_.user + "@" + peer_.host);
  EXPECT_EQ(listing[1]["sessionId"], "pub-1");
  EXPECT_EQ(listing[2]["sessionId"], "saved-1");
  EXPECT_EQ(listing[2]["name"], "@" + peer_.host);
  EXPECT_EQ(last_audit().detail, "MCP listed 3 connection(s)");

  auto mem = run("mem-1", "echo mem");
  ASSERT_TRUE(mem) << mem.error().message;
  EXPECT_EQ(member(mem, "stdout"), "mem\n");
  EXPECT_EQ(run("local-1", "true").error().message, "session_id not found in mcp session info");
  EXPECT_EQ(run("nowhere", "true").error().message,
            "session_id nowhere is not an open connection and not found in config");
  EXPECT_EQ(run("saved-2", "true").error().message,
            "session_id is not open and headless access is not allowed for this connection");
  const auto denial = last_audit();
  EXPECT_EQ(denial.event, "mcp_command_denied");
  EXPECT_EQ(
      denial.detail,
      "MCP tried to run a command on connection saved-2, which is not open and headless not allowed: true");
}

TEST_F(McpTools, SdkClientOverTheInAppSocket) {
  terminal::terminal_sessions().insert("mem-1", std::make_shared<OpenTerminal>());
  ssh::mcp_session_info().insert(
      "mem-1", std::make_shared<ssh::McpSessionInfo>(ssh::McpSessionInfo::from_connection(login())));
  ASSERT_TRUE(mcp_server_start());
  const std::string cmd = "cd '" ZORVYN_SOURCE_DIR "/tests/mcp' && ZORVYN_MCP_SOCKET='" +
                          mcp_socket_path().string() +
                          "' ZORVYN_MCP_SESSION=mem-1 node --test socket.test.mjs";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(mcp_server_stop());
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zorvyn::mcp
