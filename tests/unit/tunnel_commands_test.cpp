// Tunnel commands and the running-tunnel registry, with tunnels whose listener needs no SSH server:
// a local tunnel binds its port before any client (and so before any SSH connection) exists.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/headless_host.h"
#include "audit/audit_log.h"
#include "config/config_file.h"
#include "runtime/runtime.h"
#include "unit/test_home.h"

namespace zorvyn::app {
namespace {

using config::PortForwardConfig;
using config::TunnelKind;
using namespace std::chrono_literals;

// Saves port forwards to the config, starts, lists and stops them by command, and reads the
// outcome from "tunnel-status:<id>" events and the rows of tunnel_list. tunnel() builds a forward
// with just an id, label, connection and kind, and each test fills in what it needs. A save has to
// come before the start, since the command looks the id up in the saved config. Starts report
// their outcome by event and so need a wait, whereas a stop has finished when it answers, so
// events and ports are checked right after it.
PortForwardConfig tunnel(std::string id, TunnelKind kind, std::string connection = "c1") {
  PortForwardConfig t;
  t.id = std::move(id);
  t.label = "L-" + t.id;
  t.connectionId = std::move(connection);
  t.kind = kind;
  return t;
}

// Makes a real TCP connection to loopback. The system completes it as soon as a listener exists,
// so true says that the port is bound and listening, not that the tunnel can carry data.
bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Kept in a variable because the socket has to be closed before returning, whichever way the
  // connect went.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Every job on the shared pool has run: all its threads wait for work.
bool blocking_pool_settles() {
  auto& pool = runtime::shared_runtime().blocking();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const auto threads = pool.thread_count();
    // The thread count is read again after the idle count. If a thread was added in between, say 3
    // became 4, the two readings describe different moments and the loop looks again.
    if (pool.idle_count() == threads && pool.thread_count() == threads) return true;
    // Checked after the pool, so at least one look is taken. The false is left for the caller to
    // report.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

class TunnelCommands : public ::testing::Test {
 protected:
  // ASSERT returns from this helper alone; a test whose save failed is marked as failed but runs
  // on.
  void save(const config::ZorvynConfig& c) { ASSERT_TRUE(config::save_config(c)); }
  Json list() {
    auto a = host_.call("tunnel_list", Json::object());
    EXPECT_TRUE(a.ok) << a.body;
    return a.value();
  }
  // Keeps arrival order, which the tests rely on when they index the result or take its back().
  std::vector<Json> statuses(const std::string& id) {
    std::vector<Json> out;
    for (auto& e : host_.events_named("tunnel-status:" + id)) out.push_back(e.payload);
    return out;
  }

  testing::TestHome home_;
  HeadlessHost host_;
};

TEST_F(TunnelCommands, ListShowsSavedTunnelsWithTheDefaultsOfTheirKind) {
  auto c = config::ZorvynConfig::make_default();
  c.portForwards = {tunnel("l", TunnelKind::local), tunnel("r", TunnelKind::remote),
                    tunnel("d", TunnelKind::dynamic)};
  auto full = tunnel("r2", TunnelKind::remote);
  full.listenHost = "127.0.0.2";
  full.listenPort = 9000;
  full.remoteHost = "target";
  full.remotePort = 80;
  c.portForwards.push_back(full);
  c.portForwards.push_back(tunnel("l", TunnelKind::dynamic));  // a repeated id gives its own row
  save(c);
  const Json expected = Json::parse(R"([
    {"id":"l","label":"L-l","type":"local","status":"stopped","localHost":"127.0.0.1","localPort":0,
     "remoteHost":"\u2014","remotePort":0,"via":"c1","error":null},
    {"id":"r","label":"L-r","type":"remote","status":"stopped","localHost":"127.0.0.1","localPort":0,
     "remoteHost":"\u2014","remotePort":0,"via":"c1","error":null},
    {"id":"d","label":"L-d","type":"dynamic","status":"stopped","localHost":"127.0.0.1","localPort":0,
     "remoteHost":"\u2014","remotePort":0,"via":"c1","error":null},
    {"id":"r2","label":"L-r2","type":"remote","status":"stopped","localHost":"127.0.0.2","localPort":9000,
     "remoteHost":"127.0.0.2","remotePort":9000,"via":"c1","error":null},
    {"id":"l","label":"L-l","type":"dynamic","status":"stopped","localHost":"127.0.0.1","localPort":0,
     "remoteHost":"\u2014","remotePort":0,"via":"c1","error":null}])");
  // Arrays compare element by element, so the rows must also keep the order of the config.
  EXPECT_EQ(list(), expected);

  testing::put(home_.config_dir() / "config.yaml", "version: 9\n");
  // With a config it cannot use, the list is empty but still succeeds, while both start commands
  // below report failure.
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(host_.call("tunnel_start", {{"id", "l"}}).error(),
            "unsupported config version 9 (this app supports up to 2)");
  EXPECT_FALSE(host_.call("tunnel_start_all_enabled", Json::object()).ok);
}

TEST_F(TunnelCommands, UnknownIdsAndBadArguments) {
  save(config::ZorvynConfig::make_default());
  EXPECT_EQ(host_.call("tunnel_start", {{"id", "nope"}}).error(), "tunnel nope not found in config");
  // Stopping something that does not run is a success with a null value, so callers need not know
  // the state first.
  const auto stop = host_.call("tunnel_stop", {{"id", "nope"}});
  ASSERT_TRUE(stop.ok) << stop.body;
  EXPECT_TRUE(stop.value().is_null());
  EXPECT_EQ(host_.call("tunnel_start", Json::object()).error(),
            "invalid args `id` for command `tunnel_start`: command tunnel_start missing required key id");
  // No tunnel "x" was saved, yet the answer is about the password: arguments are checked before
  // the config is searched.
  EXPECT_TRUE(host_.call("tunnel_start", {{"id", "x"}, {"password", 5}})
                  .error()
                  .starts_with("invalid args `password` for command `tunnel_start`: "));
}

// Start, restart and stop of one id: one registry entry at any time, the listener closed by the stop
// well within 150 ms, no audit record for a tunnel whose connection is gone.
TEST_F(TunnelCommands, StartRestartStop) {
  auto c = config::ZorvynConfig::make_default();
  // The connection "missing" is not in the config. The listener opens all the same, because SSH is
  // not needed until a client arrives.
  auto t = tunnel("t1", TunnelKind::local, "missing");
  t.remoteHost = "127.0.0.1";
  t.remotePort = 9;
  c.portForwards = {t};
  save(c);

  ASSERT_TRUE(host_.call("tunnel_start", {{"id", "t1"}}).ok);
  ASSERT_TRUE(host_.wait_for_event("tunnel-status:t1", 1));
  const Json active = statuses("t1").at(0);
  EXPECT_EQ(active["status"], "active");
  // The configured port is 0, so the system picks a free one. The active event is where the real
  // number is learned.
  const std::uint16_t port = active["localPort"];
  EXPECT_NE(port, 0);
  EXPECT_EQ(active["via"], "missing");
  EXPECT_TRUE(port_accepts(port));

  ASSERT_TRUE(host_.call("tunnel_start", {{"id", "t1"}}).ok);  // restart: the old one stops first
  // Three events in total: active from the first start, then stopped and active from the restart.
  ASSERT_TRUE(host_.wait_for_event("tunnel-status:t1", 3));
  auto events = statuses("t1");
  EXPECT_EQ(events[1]["status"], "stopped");
  EXPECT_EQ(events[1]["localPort"], 0);  // the configured port
  EXPECT_EQ(events[2]["status"], "active");
  const Json rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "active");
  EXPECT_EQ(rows[0]["remoteHost"], "127.0.0.1");
  // Read again because the restarted tunnel asks for a free port anew and may get a different one.
  const std::uint16_t port2 = events[2]["localPort"];

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(host_.call("tunnel_stop", {{"id", "t1"}}).ok);
  // Tried directly after the answer, without a wait: the stop must have closed the listener before
  // it returned. The 150 ms below cover the stop and this refused connect together.
  EXPECT_FALSE(port_accepts(port2));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 150ms);
  EXPECT_EQ(statuses("t1").back()["status"], "stopped");
  EXPECT_EQ(list()[0]["status"], "stopped");

  auto audit = audit::audit_log_read(std::nullopt);
  ASSERT_TRUE(audit);
  EXPECT_TRUE(audit->empty());
}

// Starts of one id racing each other: every instance that went active is stopped again, so no
// listener is left behind without a registry entry to stop it.
TEST_F(TunnelCommands, RacingStartsLeaveNoOrphanTunnel) {
  auto c = config::ZorvynConfig::make_default();
  c.portForwards = {tunnel("race", TunnelKind::local, "missing")};
  save(c);
  std::vector<std::thread> starters;
  // Each start replaces whatever instance is registered at that moment, so the eight calls compete
  // for the same entry.
  for (int i = 0; i < 8; ++i) starters.emplace_back([this] { host_.call("tunnel_start", {{"id", "race"}}); });
  for (auto& t : starters) t.join();
  ASSERT_TRUE(host_.call("tunnel_stop", {{"id", "race"}}).ok);
  const auto events = statuses("race");
  int active = 0, stopped = 0;
  // The conditional yields one of the two counters itself, and the increment applies to it.
  // Whatever is not "active" counts as stopped.
  for (const auto& e : events) (e["status"] == "active" ? active : stopped)++;
  EXPECT_EQ(active, 8);
  // Seven instances are stopped by the starts that replace them and the last by the explicit stop,
  // however the threads interleave.
  EXPECT_EQ(stopped, 8);
  for (const auto& e : events) {
    if (e["status"] == "active") {
      // The instances may have had different ports, so each announced one is tried, not just the
      // last.
      EXPECT_FALSE(port_accepts(e["localPort"].get<std::uint16_t>()));
    }
  }
}

TEST_F(TunnelCommands, PortInUseIsOneErrorEventAndNoStopped) {
  auto c = config::ZorvynConfig::make_default();
  c.portForwards = {tunnel("a", TunnelKind::dynamic), tunnel("b", TunnelKind::dynamic)};
  c.portForwards[0].listenPort = 0;
  save(c);
  ASSERT_TRUE(host_.call("tunnel_start", {{"id", "a"}}).ok);
  ASSERT_TRUE(host_.wait_for_event("tunnel-status:a", 1));
  // Tunnel "a" took a free port and still holds it, so giving "b" the same number makes the
  // collision certain without a fixed port in the test.
  const std::uint16_t port = statuses("a")[0]["localPort"];
  c.portForwards[1].listenPort = port;
  save(c);
  // The start itself succeeds; the failed bind is reported by the event.
  ASSERT_TRUE(host_.call("tunnel_start", {{"id", "b"}}).ok);
  ASSERT_TRUE(host_.wait_for_event("tunnel-status:b", 1));
  // The stop waits for the tunnel's thread: a stray "stopped" would have been sent by then.
  ASSERT_TRUE(host_.call("tunnel_stop", {{"id", "b"}}).ok);
  const auto events = statuses("b");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "error");
  EXPECT_EQ(events[0]["via"], "c1");
  // rfind with position 0 can match only at the very start, so this is a prefix test, and the
  // system's text may go on after it.
  EXPECT_EQ(events[0]["error"].get<std::string>().rfind(
                "bind 127.0.0.1:" + std::to_string(port) + ": Address already in use", 0),
            0u)
      << events[0]["error"];
  host_.call("tunnel_stop", {{"id", "a"}});
}

TEST_F(TunnelCommands, LockedVaultWritesTheAuditLineAndStartsNothing) {
  auto c = config::ZorvynConfig::make_default();
  config::ConfigConnection conn;
  conn.id = "c1";
  conn.host = "example.test";
  conn.user = "u";
  conn.securityType = "Key";
  conn.vaultId = "v1";
  c.connections = {conn};
  // The config has a vault that this test never unlocks, and the connection refers to it through
  // vaultId, so the start cannot get its credentials.
  c.vault = config::VaultBlob{"c2FsdA==", "bm9uY2U=", "Y2lwaGVy"};
  c.portForwards = {tunnel("t", TunnelKind::local)};
  save(c);
  EXPECT_EQ(host_.call("tunnel_start", {{"id", "t"}}).error(), "vault is locked");
  auto audit = audit::audit_log_read(std::nullopt);
  ASSERT_TRUE(audit);
  // The record is written although the start is refused. In StartRestartStop, where the connection
  // does not exist, there is none.
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0].event, "tunnel");
  EXPECT_EQ((*audit)[0].user, "u");
  EXPECT_EQ((*audit)[0].host, "example.test");
  EXPECT_EQ((*audit)[0].detail, "Tunnel opened \u00b7 L-t \u00b7 local");
  EXPECT_EQ(list()[0]["status"], "stopped");
  // The refusal is in the command's answer alone; no status event goes out because no tunnel was
  // created.
  EXPECT_TRUE(host_.events_named("tunnel-status:t").empty());
}

TEST_F(TunnelCommands, StartAllEnabledStartsOnlyEnabledTunnels) {
  auto c = config::ZorvynConfig::make_default();
  // The third tunnel keeps its enabled field unset, which has to count the same as false.
  c.portForwards = {tunnel("on", TunnelKind::local), tunnel("off", TunnelKind::local),
                    tunnel("unset", TunnelKind::local)};
  c.portForwards[0].enabled = true;
  c.portForwards[1].enabled = false;
  save(c);
  ASSERT_TRUE(host_.call("tunnel_start_all_enabled", Json::object()).ok);
  ASSERT_TRUE(host_.wait_for_event("tunnel-status:on", 1));
  // The wait above covers "on" alone. Start jobs of the others could still be pending, so the pool
  // must be idle before the absence of their events proves anything.
  ASSERT_TRUE(blocking_pool_settles()) << "the start jobs did not finish";
  for (const auto& row : list()) EXPECT_EQ(row["status"], row["id"] == "on" ? "active" : "stopped") << row;
  EXPECT_TRUE(host_.events_named("tunnel-status:off").empty());
  EXPECT_TRUE(host_.events_named("tunnel-status:unset").empty());
  host_.call("tunnel_stop", {{"id", "on"}});
}

}  // namespace
}  // namespace zorvyn::app
