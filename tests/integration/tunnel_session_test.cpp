// Local and dynamic tunnels against an sshd of the test's own with stock settings (MaxStartups
// 10:30:100 drops unauthenticated connections past ten at once): sixty clients arriving together
// all get their bytes back intact over one login per tunnel, and a session killed on the server is
// reported and replaced for the next client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "integration/ssh_peer.h"
#include "integration/tunnel_targets.h"
#include "unit/test_home.h"

namespace zorvyn {
namespace {

using app::HeadlessHost;
using app::Json;
using config::PortForwardConfig;
using config::TunnelKind;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::connect_to;
using testing::read_n;

constexpr int kClients = 60;
constexpr std::size_t kBytes = 256 << 10;

class TunnelSession : public ::testing::Test {
 protected:
  void SetUp() override {
    sshd_.emplace(home_.root() / "peer");
    peer_ = sshd_->peer();
    ASSERT_NE(peer_.port, 0);
    config_ = config::ZorvynConfig::make_default();
    config::ConfigConnection c;
    c.id = "c1";
    c.name = "own sshd";
    c.host = peer_.host;
    c.port = peer_.port;
    c.user = peer_.user;
    c.securityType = "key";
    config_.connections = {c};
    config_.knownHosts = {{peer_.host, peer_.port, testing::keygen_fingerprint(peer_.host_key_pub)}};
  }
  void TearDown() override {
    for (auto& t : config_.portForwards) host_.call("tunnel_stop", {{"id", t.id}});
  }

  // Starts tunnel `id` of `kind` to the echo server; its local port.
  std::uint16_t start(const std::string& id, TunnelKind kind) {
    PortForwardConfig t;
    t.id = id;
    t.label = id;
    t.connectionId = "c1";
    t.kind = kind;
    t.listenHost = "127.0.0.1";
    t.listenPort = 0;
    t.remoteHost = "127.0.0.1";
    t.remotePort = echo_.port();
    config_.portForwards.push_back(t);
    EXPECT_TRUE(config::save_config(config_));
    const auto answer = host_.call("tunnel_start", {{"id", id}, {"keyValue", testing::slurp(peer_.key)}});
    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_TRUE(host_.wait_for_event("tunnel-status:" + id, 1, 20s));
    const Json st = host_.events_named("tunnel-status:" + id).at(0).payload;
    EXPECT_EQ(st["status"], "active") << st;
    return st["localPort"].get<std::uint16_t>();
  }

  // `clients` connections opened at once, each sending its own bytes and expecting them back.
  // A SOCKS client names the echo server first. Answers how many got everything back intact.
  int echo_all(std::uint16_t port, bool socks, int clients) {
    std::vector<int> fds(static_cast<std::size_t>(clients));
    std::vector<std::string> payloads;
    for (int i = 0; i < clients; ++i) payloads.push_back(testing::random_bytes(kBytes));
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    for (int i = 0; i < clients; ++i)
      workers.emplace_back([&, i] {
        const int fd = connect_to(port);
        if (fd < 0) return;
        std::string head;
        if (socks)
          head = "\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01"s + char(echo_.port() >> 8) +
                 char(echo_.port() & 0xff);
        std::thread writer(
            [&, fd, head] { testing::send_all(fd, head + payloads[static_cast<std::size_t>(i)]); });
        const std::string expect_head = socks ? "\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s : ""s;
        if (read_n(fd, expect_head.size(), 60s) == expect_head &&
            read_n(fd, kBytes, 60s) == payloads[static_cast<std::size_t>(i)])
          ++good;
        writer.join();
        ::close(fd);
      });
    for (auto& w : workers) w.join();
    return good;
  }

  testing::TestHome home_;
  std::optional<testing::OwnSshd> sshd_;
  testing::SshPeer peer_;
  config::ZorvynConfig config_;
  testing::EchoTarget echo_;
  HeadlessHost host_;
};

TEST_F(TunnelSession, SixtyClientsAtOnceShareOneLoginPerTunnel) {
  const std::uint16_t socks = start("dyn", TunnelKind::dynamic);
  EXPECT_EQ(sshd_->logins(), 0);  // nothing logs in before the first client
  EXPECT_EQ(echo_all(socks, true, kClients), kClients);
  EXPECT_EQ(sshd_->logins(), 1);

  const std::uint16_t local = start("loc", TunnelKind::local);
  EXPECT_EQ(echo_all(local, false, kClients), kClients);
  EXPECT_EQ(sshd_->logins(), 2);
  // A second round rides on the same sessions.
  EXPECT_EQ(echo_all(socks, true, 10) + echo_all(local, false, 10), 20);
  EXPECT_EQ(sshd_->logins(), 2);
}

TEST_F(TunnelSession, AKilledSessionIsReportedAndReopenedForTheNextClient) {
  const std::uint16_t port = start("loc", TunnelKind::local);
  EXPECT_EQ(echo_all(port, false, 3), 3);
  ASSERT_EQ(sshd_->logins(), 1);

  // The server side of the session dies (as when its process is killed or the server restarts).
  const auto serving = sshd_->sessions();
  ASSERT_FALSE(serving.empty());
  for (int pid : serving) ::kill(pid, SIGKILL);
  ASSERT_TRUE(host_.wait_for_event("tunnel-status:loc", 2, 20s)) << "the loss was not reported";
  const Json lost = host_.events_named("tunnel-status:loc").at(1).payload;
  EXPECT_EQ(lost["status"], "active") << lost;
  EXPECT_EQ(lost["localPort"], port);
  EXPECT_TRUE(lost["error"].get<std::string>().starts_with("SSH session lost: ")) << lost;

  EXPECT_EQ(echo_all(port, false, 5), 5);
  EXPECT_EQ(sshd_->logins(), 2);
  // Stopping still ends in "stopped".
  ASSERT_TRUE(host_.call("tunnel_stop", {{"id", "loc"}}).ok);
  const auto events = host_.events_named("tunnel-status:loc");
  EXPECT_EQ(events.back().payload["status"], "stopped");
}

}  // namespace
}  // namespace zorvyn
