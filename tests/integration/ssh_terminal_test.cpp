// SSH terminals through the real command table against the loopback sshd: the trust prompt and its
// answers, logins, the shell, flow control and resizes, and every way a session ends (remote exit,
// a server that vanishes, a black-holed path, a close by the user). The debug and audit logs are
// searched for the password at the end of each login test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "integration/ssh_peer.h"
#include "integration/tcp_relay.h"
#include "integration/tunnel_targets.h"
#include "platform/credential_store.h"
#include "ssh/active_sessions.h"
#include "ssh/host_key_trust.h"
#include "terminal/terminal_registry.h"
#include "unit/test_home.h"

namespace zorvyn {
namespace {

using app::HeadlessHost;
using app::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string new_id() {
  static std::atomic<int> n{0};
  return "ssh-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

class SshTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = testing::ssh_peer();
    ASSERT_TRUE(peer);
    peer_ = *peer;
    ::setenv("XDG_RUNTIME_DIR", (home_.root() / "run").c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
    ssh::use_session_seal_store(std::make_shared<platform::MemoryCredentialStore>());
    ssh::set_trust_prompt_timeout(5s);
  }
  void TearDown() override {
    ssh::set_trust_prompt_timeout(0ms);
    ssh::use_session_seal_store(nullptr);
    // No secret in the debug log or the audit log, whatever the test did.
    for (const auto& log : {home_.state_dir() / "zorvyn-ssh.log", home_.state_dir() / "audit.log.jsonl"})
      EXPECT_EQ(testing::slurp(log).find(peer_.password), std::string::npos) << log;
  }

  Json connection(std::uint16_t port = 0) const {
    return {{"host", peer_.host},
            {"port", port ? port : peer_.port},
            {"user", peer_.user},
            {"securityType", "password"},
            {"password", peer_.password}};
  }
  void trust_host() {
    auto cfg = config::load_config().value_or(config::ZorvynConfig{});
    cfg.knownHosts.push_back({peer_.host, peer_.port, testing::keygen_fingerprint(peer_.host_key_pub)});
    ASSERT_TRUE(config::save_config(cfg));
  }
  std::string create(const Json& conn, std::string id = new_id()) {
    auto a =
        host_.call("terminal_create", {{"sessionId", id}, {"connection", conn}, {"cols", 80}, {"rows", 24}});
    EXPECT_TRUE(a.ok) << a.body;
    return id;
  }
  std::vector<Json> statuses(const std::string& id) const {
    std::vector<Json> out;
    for (const auto& e : host_.events_named("terminal-status:" + id)) out.push_back(e.payload);
    return out;
  }
  // Waits for a status event with `status`; returns its message (or "" when none came).
  std::optional<Json> wait_status(const std::string& id, const std::string& status,
                                  std::chrono::milliseconds t = 15s) {
    const auto end = Clock::now() + t;
    for (;;) {
      for (const auto& s : statuses(id))
        if (s["status"] == status) return s;
      if (Clock::now() >= end) return std::nullopt;
      host_.wait_for_event("terminal-status:" + id, statuses(id).size() + 1, 50ms);
    }
  }
  std::string output(const std::string& id) const {
    std::string all;
    for (const auto& e : host_.events_named(terminal::output_event_name(id)))
      all += e.payload.get<std::string>();
    return all;
  }
  bool wait_output(const std::string& id, const std::string& needle, std::chrono::milliseconds t = 10s) {
    const auto end = Clock::now() + t;
    const auto name = terminal::output_event_name(id);
    while (output(id).find(needle) == std::string::npos) {
      if (Clock::now() >= end) return false;
      host_.wait_for_event(name, host_.events_named(name).size() + 1, 50ms);
    }
    return true;
  }
  void input(const std::string& id, const std::string& data) {
    auto a = host_.call("terminal_input", {{"sessionId", id}, {"data", data}}, 10s);
    EXPECT_TRUE(a.ok) << a.body;
  }
  std::string audit_text() const { return testing::slurp(home_.state_dir() / "audit.log.jsonl"); }
  bool worker_exited(const std::string& id, std::chrono::milliseconds t) const {
    const std::string line = "[" + id + "] ssh worker exiting\n";
    const auto end = Clock::now() + t;
    while (testing::slurp(home_.state_dir() / "zorvyn-ssh.log").find(line) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Pastes `bytes` bytes of printable lines into `head -c` on the server, its terminal set up by
  // `stty_mode`, the reader starting after `reader_delay` s, and compares the digest the server
  // computes with ours: nothing lost, doubled or reordered, and the session still up.
  void paste_arrives_whole(const std::string& id, std::size_t bytes, const std::string& stty_mode,
                           int reader_delay) {
    std::string text;
    text.reserve(bytes);
    std::mt19937 rng(7);
    while (text.size() < bytes) {
      const std::size_t line = std::min<std::size_t>(1 + rng() % 200, bytes - text.size());
      for (std::size_t i = 0; i + 1 < line; ++i) text += static_cast<char>('!' + rng() % 94);
      text += '\n';
    }
    // Markers the echoed command line cannot contain: the shell computes them.
    static int run = 0;
    const std::string n = std::to_string(++run);
    const auto before = output(id).size();
    input(id, "stty " + stty_mode + "; echo ready-$((1000+" + n + ")); sleep " +
                  std::to_string(reader_delay) + "; head -c " + std::to_string(bytes) +
                  " | sha256sum; stty sane; echo done-$((1000+" + n + "))\n");
    ASSERT_TRUE(wait_output(id, "ready-" + std::to_string(1000 + run), 10s)) << output(id).substr(before);
    input(id, text);
    ASSERT_TRUE(wait_output(id, "done-" + std::to_string(1000 + run), 60s))
        << output(id).substr(before, 4000);
    const std::string seen = output(id).substr(before);
    EXPECT_NE(seen.find(testing::sha256_hex(text) + "  -"), std::string::npos)
        << stty_mode << ": " << seen.substr(0, 4000);
    EXPECT_EQ(seen.find("[zorvyn]"), std::string::npos) << stty_mode << ": " << seen.substr(0, 4000);
  }

  testing::TestHome home_;
  testing::SshPeer peer_;
  HeadlessHost host_;
};

TEST_F(SshTerminal, UnknownKeyIsShownOnceAcceptedStoredAndThenTrustedSilently) {
  const auto id = create(connection());
  ASSERT_TRUE(host_.wait_for_event("terminal-fingerprint:" + id, 1, 15s));
  const auto fp = host_.events_named("terminal-fingerprint:" + id)[0].payload;
  EXPECT_EQ(fp["fingerprint"], testing::keygen_fingerprint(peer_.host_key_pub));
  EXPECT_EQ(fp["isChanged"], false);
  EXPECT_EQ(fp["host"], peer_.host);
  EXPECT_EQ(fp["port"], peer_.port);

  // A key that was never shown is not stored, whatever the page sends.
  auto forged = host_.call("ssh_accept_fingerprint", {{"sessionId", id},
                                                      {"accepted", true},
                                                      {"host", peer_.host},
                                                      {"port", peer_.port},
                                                      {"fingerprint", "AAAA"}});
  EXPECT_EQ(forged.error(), "fingerprint was not presented");
  EXPECT_FALSE(wait_status(id, "error", 200ms)) << "the forged answer must not end the prompt as a refusal";

  auto ok = host_.call("ssh_accept_fingerprint", {{"sessionId", id},
                                                  {"accepted", true},
                                                  {"host", peer_.host},
                                                  {"port", peer_.port},
                                                  {"fingerprint", fp["fingerprint"]}});
  ASSERT_TRUE(ok.ok) << ok.body;
  ASSERT_TRUE(wait_status(id, "ready"));
  EXPECT_EQ(host_.events_named("terminal-fingerprint:" + id).size(), 1u);
  auto os = host_.events_named("terminal-os-detected:" + id);
  ASSERT_EQ(os.size(), 1u);
  EXPECT_NE(os[0].payload.get<std::string>().find("Linux"), std::string::npos);
  input(id, "whoami\n");
  EXPECT_TRUE(wait_output(id, peer_.user + "\r\n")) << output(id);
  const auto cfg = config::load_config();
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->knownHosts.size(), 1u);
  EXPECT_EQ(cfg->knownHosts[0].fingerprint, fp["fingerprint"]);
  EXPECT_NE(audit_text().find("\"Session opened\""), std::string::npos);

  // The active-sessions file lists the terminal with its password sealed.
  const std::string sessions = testing::slurp(ssh::active_sessions_path());
  EXPECT_NE(sessions.find(id), std::string::npos);
  EXPECT_NE(sessions.find("\"password\""), std::string::npos);

  ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", id}}).ok);
  EXPECT_EQ(testing::slurp(ssh::active_sessions_path()), "[]");
  const auto again = create(connection());
  ASSERT_TRUE(wait_status(again, "ready"));
  EXPECT_TRUE(host_.events_named("terminal-fingerprint:" + again).empty());
  ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", again}}).ok);
}

TEST_F(SshTerminal, ChangedKeyIsRefusedUntilAcceptedAndAnUnansweredPromptTimesOut) {
  auto cfg = config::ZorvynConfig{};
  cfg.knownHosts.push_back({peer_.host, peer_.port, std::string(43, 'A') + "="});
  ASSERT_TRUE(config::save_config(cfg));

  const auto id = create(connection());
  ASSERT_TRUE(host_.wait_for_event("terminal-fingerprint:" + id, 1, 15s));
  auto fp = host_.events_named("terminal-fingerprint:" + id)[0].payload;
  EXPECT_EQ(fp["isChanged"], true);
  ASSERT_TRUE(host_
                  .call("ssh_accept_fingerprint", {{"sessionId", id},
                                                   {"accepted", false},
                                                   {"host", peer_.host},
                                                   {"port", peer_.port},
                                                   {"fingerprint", fp["fingerprint"]}})
                  .ok);
  // The prompt's refusal, then the connect thread's own end: "connecting" and two errors.
  ASSERT_TRUE(host_.wait_for_event("terminal-status:" + id, 3, 15s));
  auto st = statuses(id);
  ASSERT_GE(st.size(), 3u);
  EXPECT_EQ(st[1]["message"], "Connection canceled: host key change not accepted.");
  EXPECT_EQ(st[2]["message"], "host key change not accepted");
  EXPECT_NE(audit_text().find("Host fingerprint changed — rejected by user"), std::string::npos);
  EXPECT_EQ(config::load_config()->knownHosts, cfg.knownHosts);

  // No answer at all: refused when the wait runs out.
  ssh::set_trust_prompt_timeout(500ms);
  const auto silent = create(connection());
  const auto error = wait_status(silent, "error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], "Connection canceled: host key change not accepted.");

  ssh::set_trust_prompt_timeout(5s);
  const auto accepted = create(connection());
  ASSERT_TRUE(host_.wait_for_event("terminal-fingerprint:" + accepted, 1, 15s));
  ASSERT_TRUE(host_
                  .call("ssh_accept_fingerprint", {{"sessionId", accepted},
                                                   {"accepted", true},
                                                   {"host", peer_.host},
                                                   {"port", peer_.port},
                                                   {"fingerprint", fp["fingerprint"]}})
                  .ok);
  ASSERT_TRUE(wait_status(accepted, "ready"));
  const auto stored = config::load_config()->knownHosts;
  ASSERT_EQ(stored.size(), 1u);  // the old entry was replaced, not kept beside the new one
  EXPECT_EQ(stored[0].fingerprint, fp["fingerprint"]);
  ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", accepted}}).ok);
}

TEST_F(SshTerminal, LoginsAndTheirRefusals) {
  trust_host();
  auto wrong = connection();
  wrong["password"] = "not-" + peer_.password;
  const auto refused = create(wrong);
  const auto error = wait_status(refused, "error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], "Authentication failed. Check your username and password.");
  EXPECT_NE(audit_text().find("\"Password rejected\""), std::string::npos);

  // An encrypted key from memory, its passphrase in the password field.
  const auto key =
      testing::keygen_authorized_key(peer_, home_.root(), "enc", "-t ecdsa -b 384", "ecdsa-unlock-7");
  Json keyed = {{"host", peer_.host},
                {"port", peer_.port},
                {"user", peer_.user},
                {"securityType", "key"},
                {"keyValue", testing::read_text(key)},
                {"password", "ecdsa-unlock-7"}};
  const auto id = create(keyed);
  ASSERT_TRUE(wait_status(id, "ready"));
  input(id, "whoami\n");
  EXPECT_TRUE(wait_output(id, peer_.user + "\r\n")) << output(id);
  ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", id}}).ok);
  EXPECT_EQ(testing::slurp(home_.state_dir() / "zorvyn-ssh.log").find("ecdsa-unlock-7"), std::string::npos);

  auto bad =
      host_.call("terminal_create",
                 {{"sessionId", "has space"}, {"connection", connection()}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(bad.error(), "invalid session id");
}

TEST_F(SshTerminal, FlowControlHoldsOutputAndTheLatestSizeWins) {
  trust_host();
  const auto id = create(connection());
  ASSERT_TRUE(wait_status(id, "ready"));
  for (int cols : {100, 110, 120, 130, 140, 150})
    ASSERT_TRUE(host_.call("terminal_resize", {{"sessionId", id}, {"cols", cols}, {"rows", 40}}).ok);
  input(id, "stty size\n");
  EXPECT_TRUE(wait_output(id, "40 150")) << output(id);

  ASSERT_TRUE(host_.call("terminal_set_flow_control", {{"sessionId", id}, {"blocked", true}}).ok);
  std::this_thread::sleep_for(100ms);
  input(id, "echo held-$((6*7))\n");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(output(id).find("held-42"), std::string::npos);
  ASSERT_TRUE(host_.call("terminal_set_flow_control", {{"sessionId", id}, {"blocked", false}}).ok);
  EXPECT_TRUE(wait_output(id, "held-42")) << output(id);

  // A paste far larger than the remote window, into a line reader without echo that starts late:
  // sshd then holds much of it and answers each write into the terminal with an IGNORE message
  // as large as that write, which must never outgrow the packets libssh2 accepts.
  paste_arrives_whole(id, 4 * 1024 * 1024, "-echo", 2);

  // Remote exit: the last output, closing text, "error", exit event, and the session is gone
  // everywhere. The end comes right after a flood, whose tail may still wait in the batch, and
  // the last read ends inside a character, which goes out as U+FFFD.
  input(id, "seq 1 100000; exec printf '%s-\\342\\202' $((40+2))\n");
  EXPECT_TRUE(wait_output(id, "\r\n\r\n[zorvyn] Connection closed by remote host.\r\n"));
  EXPECT_NE(
      output(id).find("\r\n100000\r\n42-\xEF\xBF\xBD\r\n\r\n[zorvyn] Connection closed by remote host.\r\n"),
      std::string::npos)
      << output(id).substr(output(id).size() - std::min<std::size_t>(output(id).size(), 400));
  EXPECT_TRUE(host_.wait_for_event(terminal::exit_event_name(id), 1, 5s));
  const auto end = Clock::now() + 5s;
  while (
      (terminal::terminal_sessions().contains(id) || testing::slurp(ssh::active_sessions_path()) != "[]") &&
      Clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(terminal::terminal_sessions().contains(id));
  EXPECT_EQ(testing::slurp(ssh::active_sessions_path()), "[]");
  EXPECT_NE(audit_text().find("Session closed · remote host disconnected"), std::string::npos);
}

// A loaded machine delivers TCP in small uneven pieces: short sends, partial packets on every read
// and "try again" in the middle of any packet, in both directions at once. A line reader without
// echo, and a raw reader that prints nothing (its input is let go after a silence).
TEST_F(SshTerminal, APasteArrivesWholeOverAChoppedPath) {
  testing::TcpRelay relay(peer_.host, peer_.port, testing::Chop{});
  auto cfg = config::ZorvynConfig{};
  cfg.knownHosts.push_back({peer_.host, relay.port(), testing::keygen_fingerprint(peer_.host_key_pub)});
  ASSERT_TRUE(config::save_config(cfg));
  const auto id = create(connection(relay.port()));
  ASSERT_TRUE(wait_status(id, "ready"));
  paste_arrives_whole(id, 1024 * 1024, "-echo", 1);
  paste_arrives_whole(id, 1024 * 1024, "raw -echo -iexten", 0);
}

TEST_F(SshTerminal, AVanishedServerIsNoticedAtOnce) {
  trust_host();
  testing::TcpRelay relay(peer_.host, peer_.port);
  auto cfg = config::load_config().value();
  cfg.knownHosts.push_back({peer_.host, relay.port(), testing::keygen_fingerprint(peer_.host_key_pub)});
  ASSERT_TRUE(config::save_config(cfg));
  const auto id = create(connection(relay.port()));
  ASSERT_TRUE(wait_status(id, "ready"));
  input(id, "echo up\n");
  ASSERT_TRUE(wait_output(id, "up"));
  const auto start = Clock::now();
  relay.reset();
  EXPECT_TRUE(wait_output(id, "[zorvyn] Connection lost.\r\n", 2s)) << output(id);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(host_.events_named(terminal::exit_event_name(id)).empty());
}

TEST_F(SshTerminal, ABlackHoledPathEndsAfterTheConfiguredKeepalives) {
  testing::TcpRelay relay(peer_.host, peer_.port);
  auto cfg = config::ZorvynConfig{};
  cfg.knownHosts.push_back({peer_.host, relay.port(), testing::keygen_fingerprint(peer_.host_key_pub)});
  ASSERT_TRUE(config::save_config(cfg));
  auto conn = connection(relay.port());
  conn["keepAliveIntervalMs"] = 500;
  conn["maxKeepAliveCount"] = 3;  // keepalives go out at most once a second: a limit of ~3 s
  const auto id = create(conn);
  ASSERT_TRUE(wait_status(id, "ready"));
  // Idle for longer than the limit while the path works: keepalive answers keep it open.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(output(id).find("[zorvyn]"), std::string::npos);
  const auto start = Clock::now();
  relay.black_hole();
  EXPECT_TRUE(wait_output(id, "[zorvyn] Connection lost (keepalive timeout).\r\n", 3s + 2s)) << output(id);
  EXPECT_GE(Clock::now() - start, 1000ms);
  EXPECT_TRUE(host_.wait_for_event(terminal::exit_event_name(id), 1, 1s));
  EXPECT_NE(audit_text().find("Session closed · keepalive timeout"), std::string::npos);
}

TEST_F(SshTerminal, CloseByTheUserSendsADisconnectAndNoMessage) {
  trust_host();
  const auto id = create(connection());
  ASSERT_TRUE(wait_status(id, "ready"));
  const auto sshd_log = peer_.host_key_pub.parent_path() / "sshd.log";
  const auto before = testing::slurp(sshd_log).size();
  ASSERT_TRUE(host_.call("terminal_close", {{"sessionId", id}}).ok);
  const auto end = Clock::now() + 5s;
  while (testing::slurp(sshd_log).substr(before).find("closed by user") == std::string::npos &&
         Clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(testing::slurp(sshd_log).substr(before).find("closed by user"), std::string::npos);
  // The worker's last words are all out once it logs its exit.
  EXPECT_TRUE(worker_exited(id, 5s));
  EXPECT_EQ(output(id).find("[zorvyn]"), std::string::npos);
  EXPECT_EQ(statuses(id).back()["status"], "ready");
  EXPECT_NE(audit_text().find("Session closed by user"), std::string::npos);
  auto after = host_.call("terminal_input", {{"sessionId", id}, {"data", "x"}});
  EXPECT_EQ(after.error(), "terminal session not found");
}

TEST_F(SshTerminal, ClosingAllTerminalsReturnsOnceEveryWorkerHasEnded) {
  trust_host();
  const std::vector<std::string> ids = {create(connection()), create(connection())};
  for (const auto& id : ids) ASSERT_TRUE(wait_status(id, "ready"));
  auto count = [&](const std::string& text) {
    const std::string audit = audit_text();
    std::size_t n = 0;
    for (auto at = audit.find(text); at != std::string::npos; at = audit.find(text, at + 1)) ++n;
    return n;
  };
  const auto closed_before = count("Session closed by user");
  const auto start = Clock::now();
  terminal::close_all_terminals();
  EXPECT_LT(Clock::now() - start, 5s);
  // The workers' last words are written before the call returns, not some time after.
  EXPECT_EQ(count("Session closed by user"), closed_before + ids.size());
  for (const auto& id : ids) EXPECT_FALSE(terminal::terminal_sessions().contains(id));
}

}  // namespace
}  // namespace zorvyn
