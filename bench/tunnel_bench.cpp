// Tunnels beside OpenSSH in the same run, against the same loopback sshd (the ZORVYN_TEST_SSH_* peer
// of tests/peers/start-sshd.sh, run as root): 200 MB fetched over HTTP through our local (-L) and
// dynamic (-D) tunnels and through `ssh -L` / `ssh -D` (curl is the client every time), and the time
// from a new client's connect to its first byte back from an echo server once the tunnel is up, and
// bursts of 40 and 200 clients started together, each fetching 256 KiB. Ours and OpenSSH's are
// sampled in turn, so a loaded machine slows both alike: read the ratio counters.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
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
using namespace std::chrono_literals;

constexpr std::size_t kBlobBytes = 200u << 20;

std::string env(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr || *v == '\0')
    throw std::runtime_error(std::string(name) + " is not set: start tests/peers/start-sshd.sh");
  return v;
}

std::uint16_t free_port() {
  testing::EchoTarget probe;  // binds an OS-chosen port and releases it on destruction
  return probe.port();
}

struct Fixture {
  testing::TestHome home;
  testing::HttpTarget http{kBlobBytes};
  testing::HttpTarget small{256 << 10};
  testing::EchoTarget echo;
  app::HeadlessHost host;
  std::string ssh_host = env("ZORVYN_TEST_SSH_HOST"), user = env("ZORVYN_TEST_SSH_USER"),
              key = env("ZORVYN_TEST_SSH_KEY");
  std::uint16_t ssh_port = static_cast<std::uint16_t>(std::stoi(env("ZORVYN_TEST_SSH_PORT")));

  Fixture() {
    auto c = config::ZorvynConfig::make_default();
    config::ConfigConnection conn;
    conn.id = "c1";
    conn.host = ssh_host;
    conn.port = ssh_port;
    conn.user = user;
    conn.securityType = "key";
    c.connections = {conn};
    std::ifstream pub(env("ZORVYN_TEST_SSH_HOST_KEY_PUB"));
    std::string type, blob64;
    pub >> type >> blob64;
    const auto blob = util::base64_decode_standard(blob64).value();
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(blob.data(), blob.size(), md, &len, EVP_sha256(), nullptr);
    c.knownHosts = {{ssh_host, ssh_port, util::base64_encode_standard({reinterpret_cast<char*>(md), len})}};
    for (auto kind : {config::TunnelKind::local, config::TunnelKind::dynamic}) {
      config::PortForwardConfig t;
      t.id = std::string(config::to_string(kind));
      t.label = t.id;
      t.connectionId = "c1";
      t.kind = kind;
      t.listenHost = "127.0.0.1";
      t.listenPort = 0;
      t.remoteHost = "127.0.0.1";
      t.remotePort = http.port();
      c.portForwards.push_back(t);
      t.id = std::string(config::to_string(kind)) + "-echo";
      t.remotePort = echo.port();
      c.portForwards.push_back(t);
      t.id = std::string(config::to_string(kind)) + "-small";
      t.remotePort = small.port();
      c.portForwards.push_back(t);
    }
    config::save_config(c).value();
  }

  // The port our tunnel `id` listens on.
  std::uint16_t start(const std::string& id) {
    const auto name = "tunnel-status:" + id;
    const auto n = host.events_named(name).size();
    if (!host.call("tunnel_start", {{"id", id}, {"keyValue", testing::slurp(key)}}).ok ||
        !host.wait_for_event(name, n + 1, 20s))
      throw std::runtime_error("tunnel_start " + id);
    return host.events_named(name).at(n).payload["localPort"].get<std::uint16_t>();
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// OpenSSH's client holding one forward open while the benchmark runs.
struct OpenSsh {
  pid_t pid = -1;
  // A dynamic forward on `port`, or a local one from `port` to `target` on the loopback.
  OpenSsh(bool socks, std::uint16_t port, std::uint16_t target)
      : OpenSsh(socks ? "-D" + std::to_string(port)
                      : "-L" + std::to_string(port) + ":127.0.0.1:" + std::to_string(target)) {}
  explicit OpenSsh(const std::string& forward) {
    auto& f = fixture();
    pid = ::fork();
    if (pid == 0) {
      const std::string port = std::to_string(f.ssh_port), dest = f.user + "@" + f.ssh_host;
      ::execlp("ssh", "ssh", "-N", "-i", f.key.c_str(), "-o", "StrictHostKeyChecking=no", "-o",
               "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-p",
               port.c_str(), forward.c_str(), dest.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(1s);  // until the forward listens (ssh says nothing when it does)
  }
  ~OpenSsh() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Seconds for curl to fetch the blob through `curl_args`.
double fetch_s(const std::string& curl_args) {
  const std::string url = "http://127.0.0.1:" + std::to_string(fixture().http.port()) + "/blob";
  const std::string cmd = "curl -sS --fail -o /dev/null " + curl_args + " " + url;
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 200 MB through ours and through OpenSSH's forward of the same kind, in turn, so that the machine's
// load falls on both alike; the counters are both rates (MB/s over all fetches) and their ratio
// (goal >= 0.9).
void throughput_paired(benchmark::State& state, const std::string& ours_id, bool socks) {
  const auto ours = fixture().start(ours_id);
  const auto theirs = free_port();
  OpenSsh ssh(socks, theirs, fixture().http.port());
  // Through -L curl asks the forward's port directly; through -D it names the real server's port.
  auto args = [&](std::uint16_t port) {
    return socks ? "--socks5-hostname 127.0.0.1:" + std::to_string(port)
                 : "--connect-to 127.0.0.1:" + std::to_string(fixture().http.port()) +
                       ":127.0.0.1:" + std::to_string(port);
  };
  double ta = 0, tb = 0;
  for (auto _ : state) {
    const double a = fetch_s(args(ours)), b = fetch_s(args(theirs));
    ta += a;
    tb += b;
    state.SetIterationTime(a + b);
  }
  const double mb = static_cast<double>(state.iterations()) * kBlobBytes / 1e6;
  state.counters["zorvyn_MBps"] = mb / ta;
  state.counters["openssh_MBps"] = mb / tb;
  state.counters["ratio"] = tb / ta;
}
void BM_Throughput_Local(benchmark::State& state) { throughput_paired(state, "local", false); }
void BM_Throughput_Dynamic(benchmark::State& state) { throughput_paired(state, "dynamic", true); }

// Connect, one byte out, the same byte back (through SOCKS: the handshake rides in the same write).
double first_byte_ms(std::uint16_t port, bool socks) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  const auto echo_port = fixture().echo.port();
  std::string out = socks ? std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) +
                                char(echo_port >> 8) + char(echo_port & 0xff)
                          : std::string();
  out += "x";
  testing::send_all(fd, out);
  const std::size_t want = socks ? 13 : 1;
  std::string in;
  char buf[64];
  while (in.size() < want) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("no echo");
    in.append(buf, static_cast<std::size_t>(n));
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  return ms;
}

// Ours and OpenSSH's forward of the same kind, sampled in turn so that the machine's load falls on
// both alike; the counters are the medians and their ratio (goal <= 1.5).
void first_byte_paired(benchmark::State& state, const std::string& ours_id, const std::string& flag) {
  const bool socks = flag == "-D";
  const auto ours = fixture().start(ours_id);
  const auto theirs = free_port();
  OpenSsh ssh(socks, theirs, fixture().echo.port());
  first_byte_ms(ours, socks);  // both sessions are up before anything is timed
  first_byte_ms(theirs, socks);
  std::vector<double> a, b;
  for (auto _ : state) {
    a.push_back(first_byte_ms(ours, socks));
    b.push_back(first_byte_ms(theirs, socks));
    state.SetIterationTime((a.back() + b.back()) / 1000);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double ma = median(a), mb = median(b);
  state.counters["zorvyn_ms"] = ma;
  state.counters["openssh_ms"] = mb;
  state.counters["ratio"] = ma / mb;
}
void BM_FirstByte_Local(benchmark::State& state) { first_byte_paired(state, "local-echo", "-L"); }
void BM_FirstByte_Dynamic(benchmark::State& state) { first_byte_paired(state, "dynamic-echo", "-D"); }
// Ours logs in for its first client: the time from tunnel_start's answer to that client's byte.
void BM_FirstClientAfterStart_Local_Zorvyn(benchmark::State& state) {
  for (auto _ : state) {
    auto& f = fixture();
    f.host.call("tunnel_stop", {{"id", "local-echo"}});
    const auto port = f.start("local-echo");
    state.SetIterationTime(first_byte_ms(port, false) / 1000);
  }
}

// `state.range(0)` clients at once, each fetching 256 KiB, through ours and through OpenSSH's
// forward of the same kind, burst after burst in turn. Counters: the median and the slowest
// client of each (medians over the bursts) and their ratios (goal: median <= 1.5, slowest <= 2),
// and the clients that failed or got damaged bytes (goal: 0).
void burst_paired(benchmark::State& state, const std::string& ours_id, bool socks) {
  auto& f = fixture();
  const int clients = static_cast<int>(state.range(0));
  const auto ours = f.start(ours_id);
  const auto theirs = free_port();
  OpenSsh ssh(socks, theirs, f.small.port());
  const std::optional<std::uint16_t> target = socks ? std::optional(f.small.port()) : std::nullopt;
  testing::fetch_burst(ours, target, f.small.blob(), 1);  // both sessions are up before anything is timed
  testing::fetch_burst(theirs, target, f.small.blob(), 1);
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  std::vector<double> med_a, med_b, max_a, max_b;
  double lost = 0;
  for (auto _ : state) {
    for (bool mine : {true, false}) {
      const auto ms = testing::fetch_burst(mine ? ours : theirs, target, f.small.blob(), clients);
      lost += static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double t) { return t < 0; }));
      (mine ? med_a : med_b).push_back(median(ms));
      (mine ? max_a : max_b).push_back(*std::max_element(ms.begin(), ms.end()));
    }
    state.SetIterationTime((max_a.back() + max_b.back()) / 1000);
  }
  state.counters["zorvyn_median_ms"] = median(med_a);
  state.counters["openssh_median_ms"] = median(med_b);
  state.counters["median_ratio"] = median(med_a) / median(med_b);
  state.counters["zorvyn_slowest_ms"] = median(max_a);
  state.counters["openssh_slowest_ms"] = median(max_b);
  state.counters["slowest_ratio"] = median(max_a) / median(max_b);
  state.counters["lost"] = lost;
}
void BM_Burst_Local(benchmark::State& state) { burst_paired(state, "local-small", false); }
void BM_Burst_Dynamic(benchmark::State& state) { burst_paired(state, "dynamic-small", true); }

BENCHMARK(BM_Burst_Local)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();
BENCHMARK(BM_Burst_Dynamic)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();
BENCHMARK(BM_FirstByte_Local)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();
BENCHMARK(BM_FirstByte_Dynamic)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();
BENCHMARK(BM_FirstClientAfterStart_Local_Zorvyn)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(BM_Throughput_Local)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_Throughput_Dynamic)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace
}  // namespace zorvyn

BENCHMARK_MAIN();
