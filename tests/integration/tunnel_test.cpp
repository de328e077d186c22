// Tunnels against the loopback sshd: each kind carries an HTTP download (and the dynamic one an
// upload) whose SHA-256 matches, the SOCKS5 error replies byte for byte, host-key and password
// refusals, a stop that closes the listener and every connection at once, and 200 connections at
// the same time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "integration/tunnel_targets.h"
#include "unit/test_home.h"
#include "util/base64.h"

namespace zorvyn {
namespace {

namespace fs = std::filesystem;
using app::HeadlessHost;
using app::Json;
using config::PortForwardConfig;
using config::TunnelKind;
using testing::connect_to;
using testing::EchoTarget;
using testing::HttpTarget;
using testing::read_n;
using testing::sha256_hex;
using namespace std::chrono_literals;
using namespace std::string_literals;

struct SshPeer {
  std::string host, user, key, host_key_pub;
  std::uint16_t port = 0;
};

std::optional<SshPeer> ssh_peer() {
  SshPeer p;
  std::string port;
  for (auto [name, field] :
       {std::pair{"ZORVYN_TEST_SSH_HOST", &p.host}, std::pair{"ZORVYN_TEST_SSH_PORT", &port},
        std::pair{"ZORVYN_TEST_SSH_USER", &p.user}, std::pair{"ZORVYN_TEST_SSH_KEY", &p.key},
        std::pair{"ZORVYN_TEST_SSH_HOST_KEY_PUB", &p.host_key_pub}}) {
    const char* v = ::getenv(name);
    if (v == nullptr || *v == '\0') {
      ADD_FAILURE() << name << " is not set: run tests/peers/start-sshd.sh as root (scripts/test does)";
      return std::nullopt;
    }
    *field = v;
  }
  p.port = static_cast<std::uint16_t>(std::stoi(port));
  return p;
}

// The host key's fingerprint as the known hosts store it: base64 of the SHA-256 of the key blob.
std::string fingerprint_of(const std::string& pub_file) {
  std::ifstream in(pub_file);
  std::string type, blob64;
  in >> type >> blob64;
  auto blob = util::base64_decode_standard(blob64);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(blob->data(), blob->size(), md, &len, EVP_sha256(), nullptr);
  return util::base64_encode_standard({reinterpret_cast<char*>(md), len});
}

// Everything the peer sends until it closes (or `timeout` passes: then nullopt).
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds timeout = 10s) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string file_sha(const fs::path& p) { return sha256_hex(testing::slurp(p)); }

class Tunnels : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = ssh_peer();
    ASSERT_TRUE(peer_.has_value());
    config_ = config::ZorvynConfig::make_default();
    config::ConfigConnection c;
    c.id = "c1";
    c.name = "peer";
    c.host = peer_->host;
    c.port = peer_->port;
    c.user = peer_->user;
    c.securityType = "key";  // the peer's password changes whenever another run restarts it
    config_.connections = {c};
    c.id = "c-password";
    c.securityType = "password";
    config_.connections.push_back(c);
    config_.knownHosts = {{peer_->host, peer_->port, fingerprint_of(peer_->host_key_pub)}};
  }
  void TearDown() override {
    for (auto& t : config_.portForwards) host_.call("tunnel_stop", {{"id", t.id}});
  }

  // Saves `t` into the configuration, starts it with the peer's key (or, for a password connection,
  // `password`) and returns its first status event.
  Json start(PortForwardConfig t, std::optional<std::string> password = {}) {
    std::erase_if(config_.portForwards, [&](const auto& x) { return x.id == t.id; });
    config_.portForwards.push_back(t);
    EXPECT_TRUE(config::save_config(config_));
    const auto name = "tunnel-status:" + t.id;
    const auto before = host_.events_named(name).size();
    Json args = {{"id", t.id}, {"keyValue", testing::slurp(peer_->key)}};
    if (password) args["password"] = *password;
    const auto answer = host_.call("tunnel_start", args);
    EXPECT_TRUE(answer.ok) << answer.body;
    if (!host_.wait_for_event(name, before + 1, 20s)) return Json();
    return host_.events_named(name).at(before).payload;
  }
  static PortForwardConfig make(std::string id, TunnelKind kind) {
    PortForwardConfig t;
    t.id = std::move(id);
    t.label = "label of " + t.id;
    t.connectionId = "c1";
    t.kind = kind;
    t.listenHost = "127.0.0.1";
    t.listenPort = 0;
    return t;
  }
  int curl(const std::string& args) {
    return std::system(("curl -sS --fail --max-time 120 -H 'Expect:' " + args).c_str());
  }

  testing::TestHome home_;
  std::optional<SshPeer> peer_;
  config::ZorvynConfig config_;
  HttpTarget http_{24 << 20};
  EchoTarget echo_;
  HeadlessHost host_;
};

TEST_F(Tunnels, LocalForwardCarriesADownload) {
  auto t = make("local", TunnelKind::local);
  t.remoteHost = "127.0.0.1";
  t.remotePort = http_.port();
  const Json active = start(t);
  ASSERT_EQ(active["status"], "active") << active;
  EXPECT_EQ(active["remotePort"], http_.port());
  EXPECT_EQ(active["via"], "c1");
  const fs::path out = home_.root() / "local.bin";
  ASSERT_EQ(curl("-o " + out.string() +
                 " http://127.0.0.1:" + std::to_string(active["localPort"].get<int>()) + "/blob"),
            0);
  EXPECT_EQ(file_sha(out), sha256_hex(http_.blob()));
}

TEST_F(Tunnels, DynamicForwardCarriesADownloadAndAnUpload) {
  const Json active = start(make("dyn", TunnelKind::dynamic));
  ASSERT_EQ(active["status"], "active") << active;
  EXPECT_EQ(active["remoteHost"], "\u2014");
  const std::string proxy = "--socks5-hostname 127.0.0.1:" + std::to_string(active["localPort"].get<int>());
  const std::string url = "http://localhost:" + std::to_string(http_.port());
  const fs::path out = home_.root() / "dyn.bin";
  ASSERT_EQ(curl(proxy + " -o " + out.string() + " " + url + "/blob"), 0);
  EXPECT_EQ(file_sha(out), sha256_hex(http_.blob()));

  // An upload keeps the SSH window full for long stretches: it must wait, not drop the connection.
  const fs::path up = home_.root() / "up.bin", answer = home_.root() / "up.sha";
  const std::string body = testing::random_bytes(32 << 20);
  testing::put(up, body);
  ASSERT_EQ(curl(proxy + " --data-binary @" + up.string() + " -o " + answer.string() + " " + url + "/upload"),
            0);
  EXPECT_EQ(testing::slurp(answer), sha256_hex(body));
}

TEST_F(Tunnels, RemoteForwardCarriesADownload) {
  auto t = make("rem", TunnelKind::remote);
  t.listenPort = free_port();
  t.remoteHost = "127.0.0.1";
  t.remotePort = http_.port();
  const Json active = start(t);
  ASSERT_EQ(active["status"], "active") << active;
  EXPECT_EQ(active["localPort"], http_.port());  // the target on this machine
  EXPECT_EQ(active["remotePort"], *t.listenPort);
  const fs::path out = home_.root() / "rem.bin";
  ASSERT_EQ(curl("-o " + out.string() + " http://127.0.0.1:" + std::to_string(*t.listenPort) + "/blob"), 0);
  EXPECT_EQ(file_sha(out), sha256_hex(http_.blob()));

  // A target that refuses ends that one connection; the tunnel keeps forwarding.
  auto dead = make("rem-dead", TunnelKind::remote);
  dead.listenPort = free_port();
  dead.remoteHost = "127.0.0.1";
  dead.remotePort = free_port();
  ASSERT_EQ(start(dead)["status"], "active");
  const int fd = connect_to(*dead.listenPort);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  ASSERT_EQ(curl("-o " + out.string() + " http://127.0.0.1:" + std::to_string(*t.listenPort) + "/blob"), 0);
  EXPECT_EQ(file_sha(out), sha256_hex(http_.blob()));
}

// Each row: what the client sends, and every byte it gets back before the tunnel closes it.
TEST_F(Tunnels, SocksRepliesToBadRequestsAndOtherConnectionsCarryOn) {
  const Json active = start(make("socks", TunnelKind::dynamic));
  ASSERT_EQ(active["status"], "active") << active;
  const std::uint16_t port = active["localPort"].get<std::uint16_t>();
  auto target = [](std::uint16_t p) {
    return "\x05\x01\x00\x01\x7f\x00\x00\x01"s + char(p >> 8) + char(p & 0xff);
  };

  // A client that stops halfway through its greeting holds no one else up while it waits.
  const int quiet = connect_to(port);
  ASSERT_GE(quiet, 0);
  ASSERT_TRUE(testing::send_all(quiet, "\x05\x01"s));

  // One connection relayed for the whole table: its echo must survive every refusal around it.
  const int keep = connect_to(port);
  ASSERT_GE(keep, 0);
  ASSERT_TRUE(testing::send_all(keep, "\x05\x01\x00"s + target(echo_.port())));
  ASSERT_EQ(read_n(keep, 12), "\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);

  const std::string ok = "\x05\x00"s;
  const struct {
    const char* name;
    std::string send;
    std::string reply;
  } rows[] = {
      {"socks4 request", "\x04\x01\x00\x50\x7f\x00\x00\x01user\x00"s, ""},
      {"http instead of socks", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"bind, after a greeting without methods", "\x05\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s,
       ok + "\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00"s},
      {"udp associate", "\x05\x01\x00\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x50"s,
       ok + "\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00"s},
      {"ipv6 address", "\x05\x01\x00\x05\x01\x00\x04"s + std::string(18, '\1'),
       ok + "\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00"s},
      {"target refuses", "\x05\x01\x00"s + target(free_port()),
       ok + "\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00"s},
      {"user/password only, then a good target", "\x05\x01\x02"s + target(echo_.port()) + "ping",
       ok + "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s + "ping"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testing::send_all(fd, row.send));
    if (row.reply.ends_with("ping")) {
      EXPECT_EQ(read_n(fd, row.reply.size()), row.reply);
      ::shutdown(fd, SHUT_WR);  // the echo server then closes, and so does the tunnel
    }
    const auto got = read_to_end(fd);
    ASSERT_TRUE(got.has_value()) << "the tunnel did not close the connection";
    if (!row.reply.ends_with("ping")) {
      EXPECT_EQ(*got, row.reply);
    }
    ::close(fd);
  }
  ASSERT_TRUE(testing::send_all(keep, "still here"));
  EXPECT_EQ(read_n(keep, 10), "still here");
  ASSERT_TRUE(testing::send_all(quiet, "\x00"s + target(echo_.port()) + "late"));
  EXPECT_EQ(read_n(quiet, 16), "\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00late"s);
  ::close(quiet);
  ::close(keep);
}

TEST_F(Tunnels, HostKeyAndPasswordRefusals) {
  auto t = make("refused", TunnelKind::remote);
  t.listenPort = free_port();
  t.remotePort = http_.port();
  const std::string log_file = (fs::path(peer_->key).parent_path() / "sshd.log").string();
  const auto log_size = fs::file_size(log_file);

  config_.knownHosts = {};
  Json st = start(t);
  EXPECT_EQ(st["status"], "error");
  EXPECT_EQ(st["error"], "SSH connect: host key not trusted");
  config_.knownHosts = {{peer_->host, peer_->port, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}};
  st = start(t);
  EXPECT_EQ(st["error"], "SSH connect: host key change not accepted");
  config_.knownHosts = {
      {"localhost", peer_->port, fingerprint_of(peer_->host_key_pub)}};  // another host name
  EXPECT_EQ(start(t)["error"], "SSH connect: host key not trusted");
  // Nothing was offered to the server in these attempts: no authentication line in its log.
  std::ifstream log(log_file);
  log.seekg(static_cast<std::streamoff>(log_size));
  const std::string tail((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(tail.find("Failed "), std::string::npos) << tail;
  EXPECT_EQ(tail.find("Accepted "), std::string::npos) << tail;

  config_.knownHosts = {{peer_->host, peer_->port, fingerprint_of(peer_->host_key_pub)}};
  t.connectionId = "c-password";
  st = start(t, "wrong password");
  EXPECT_EQ(st["error"], "SSH connect: password auth failed");

  // A refused local client is disconnected without data; the tunnel stays up.
  auto local = make("local-refused", TunnelKind::local);
  local.remotePort = http_.port();
  config_.knownHosts = {};
  const Json active = start(local);
  ASSERT_EQ(active["status"], "active");
  const int fd = connect_to(active["localPort"].get<std::uint16_t>());
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  EXPECT_EQ(host_.events_named("tunnel-status:local-refused").size(), 1u);
}

// Stop answers at once, the port refuses right after, and established as well as half-open SOCKS
// connections are closed without waiting for their peers.
TEST_F(Tunnels, StopClosesTheListenerAndEveryConnection) {
  const Json active = start(make("stopme", TunnelKind::dynamic));
  ASSERT_EQ(active["status"], "active") << active;
  const std::uint16_t port = active["localPort"].get<std::uint16_t>();
  const int relayed = connect_to(port);
  ASSERT_TRUE(testing::send_all(relayed, "\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01"s +
                                             char(echo_.port() >> 8) + char(echo_.port() & 0xff) + "x"));
  ASSERT_EQ(read_n(relayed, 13).size(), 13u);
  const int half_open = connect_to(port);  // says nothing at all
  const int mid_greeting = connect_to(port);
  ASSERT_TRUE(testing::send_all(mid_greeting, "\x05\x02\x00"s));
  std::this_thread::sleep_for(100ms);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(host_.call("tunnel_stop", {{"id", "stopme"}}).ok);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 150ms);
  EXPECT_LT(connect_to(port), 0);
  for (int fd : {relayed, half_open, mid_greeting}) {
    EXPECT_TRUE(read_to_end(fd, 1s).has_value()) << "connection left open after the stop";
    ::close(fd);
  }
  const auto events = host_.events_named("tunnel-status:stopme");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["status"], "stopped");
}

// 40 clients at once through each kind, each fetching 256 KiB: every one arrives intact, and the
// slowest within a bound far below the 2 s steps they once waited in. The bound follows what the
// machine manages at the moment: three times one client's fetch of all 40 blobs in one go, plus
// ten single fetches (on a quiet machine well under a second). Through the dynamic tunnel one more
// client asks for 24 MB and does not read it: the others finish all the same.
TEST_F(Tunnels, FortyConcurrentClientsThroughEachKind) {
  constexpr int kClients = 40;
  HttpTarget small(256 << 10);
  std::string all;
  for (int i = 0; i < kClients; ++i) all += small.blob();
  auto local = make("burst-local", TunnelKind::local);
  local.remotePort = small.port();
  auto dynamic = make("burst-dynamic", TunnelKind::dynamic);
  auto remote = make("burst-remote", TunnelKind::remote);
  remote.listenPort = free_port();
  remote.remotePort = small.port();
  const struct {
    PortForwardConfig tunnel;
    bool socks;
    bool stalled_client;
  } kinds[] = {{local, false, false}, {dynamic, true, true}, {remote, false, false}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.tunnel.id);
    const Json active = start(k.tunnel);
    ASSERT_EQ(active["status"], "active") << active;
    const std::uint16_t port =
        k.tunnel.kind == TunnelKind::remote ? *k.tunnel.listenPort : active["localPort"].get<std::uint16_t>();
    const std::optional<std::uint16_t> socks = k.socks ? std::optional(small.port()) : std::nullopt;
    ASSERT_TRUE(testing::fetch_blob(port, socks, small.blob()));  // the session is up
    auto timed = [&](const std::string& expected, const std::string& path) {
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_TRUE(testing::fetch_blob(port, socks, expected, path));
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const double single = timed(small.blob(), "/blob");
    const double bulk = timed(all, "/blob/" + std::to_string(kClients));

    int stalled = -1;
    if (k.stalled_client) {
      stalled = connect_to(port);
      ASSERT_GE(stalled, 0);
      ASSERT_TRUE(testing::send_all(stalled, "\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01"s +
                                                 char(http_.port() >> 8) + char(http_.port() & 0xff) +
                                                 "GET /blob HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      ASSERT_EQ(read_n(stalled, 12).size(), 12u);
      std::this_thread::sleep_for(300ms);  // its reply fills every buffer on the way
    }
    const auto ms = testing::fetch_burst(port, socks, small.blob(), kClients);
    const double slowest = *std::max_element(ms.begin(), ms.end());
    const double bound = 3 * bulk + 10 * single;
    std::fprintf(stderr,
                 "[tunnel] %s: one client %.0f ms, all blobs at once %.0f ms; %d clients: slowest %.0f ms "
                 "(bound %.0f)\n",
                 k.tunnel.id.c_str(), single, bulk, kClients, slowest, bound);
    EXPECT_EQ(std::count_if(ms.begin(), ms.end(), [](double t) { return t < 0; }), 0) << "clients lost";
    EXPECT_LT(slowest, bound);
    if (stalled >= 0) {
      // Its reply waited for it, whole.
      const std::string reply = read_n(stalled, 200 + http_.blob().size(), 120s);
      const auto body = reply.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      EXPECT_EQ(reply.substr(body + 4), http_.blob());
      ::close(stalled);
    }
  }
}

// 200 connections open together, each with its own 64 KiB echoed back: through one remote
// forward and through a local tunnel (each one SSH session carrying 200 channels; the local one's
// clients arrive in small batches).
TEST_F(Tunnels, TwoHundredConcurrentConnections) {
  constexpr int kConnections = 200;
  constexpr std::size_t kBytes = 64 << 10;
  auto run = [&](const char* kind, std::uint16_t port, int batch) {
    SCOPED_TRACE(kind);
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
      fds.push_back(connect_to(port));
      ASSERT_GE(fds.back(), 0);
      if ((i + 1) % batch == 0) {  // wait until this batch is relayed end to end
        for (int j = i + 1 - batch; j <= i; ++j) {
          ASSERT_TRUE(testing::send_all(fds[j], "!"));
          ASSERT_EQ(read_n(fds[j], 1, 30s), "!") << "connection " << j;
        }
      }
    }
    std::vector<std::string> payloads;
    for (int i = 0; i < kConnections; ++i) payloads.push_back(testing::random_bytes(kBytes));
    std::vector<std::thread> writers;
    for (int i = 0; i < kConnections; ++i)
      writers.emplace_back([&, i] { testing::send_all(fds[i], payloads[i]); });
    int good = 0;
    for (int i = 0; i < kConnections; ++i) good += read_n(fds[i], kBytes, 60s) == payloads[i];
    for (auto& w : writers) w.join();
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(good, kConnections);
  };

  auto remote = make("many-remote", TunnelKind::remote);
  remote.listenPort = free_port();
  remote.remotePort = echo_.port();
  ASSERT_EQ(start(remote)["status"], "active");
  run("remote", *remote.listenPort, kConnections);

  auto local = make("many-local", TunnelKind::local);
  local.remotePort = echo_.port();
  const Json active = start(local);
  ASSERT_EQ(active["status"], "active");
  run("local", active["localPort"].get<std::uint16_t>(), 8);
}

}  // namespace
}  // namespace zorvyn
