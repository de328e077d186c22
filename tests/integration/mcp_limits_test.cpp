// The MCP transports under the conditions that once took the desktop program down: a thousand idle
// socket clients under the common soft limit of 1,024 descriptors, a line of tens of megabytes, and "--mcp"
// started under `prlimit --nofile=1024` with a FIFO where its configuration should be. Threads, descriptors
// and memory are read from /proc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_file.h"
#include "integration/ssh_peer.h"
#include "mcp/run_output.h"
#include "mcp/transport.h"
#include "platform/local_socket.h"
#include "unit/test_home.h"

namespace zorvyn::mcp {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPing = "{\"id\":1,\"method\":\"ping\"}\n";
constexpr const char* kPingReply = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

// A field of /proc/<pid>/status ("Threads", "VmRSS", "VmHWM"; sizes in KiB).
long proc_status(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

long open_fds() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The soft descriptor limit many desktops start programs with; the hard limit stays.
class SmallFdLimit {
 public:
  SmallFdLimit() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = std::min<rlim_t>(1024, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &small);
  }
  ~SmallFdLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// Raw system calls only: this runs in a forked child of a threaded process.
int connect_raw(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};  // a listener that stopped accepting must not hang the test
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child that opens `count` idle connections and holds them until `release` closes; it reports
// how many connected on `ready`.
pid_t hold_idle_clients(const fs::path& path, int count, int& ready, int& release) {
  int up[2], down[2];
  if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return -1;
  const sockaddr_un addr = address_of(path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);  // else its own copy keeps the release pipe open
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    int connected = 0;
    for (int i = 0; i < count; ++i)
      if (connect_raw(addr) >= 0) ++connected;
    (void)!::write(up[1], &connected, sizeof connected);
    char c;
    (void)!::read(down[0], &c, 1);
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  ready = up[0];
  release = down[1];
  return pid;
}

std::string read_reply(platform::ByteStream& s, int lines = 1) {
  std::string got;
  char buf[4096];
  while (std::count(got.begin(), got.end(), '\n') < lines) {
    auto n = s.read_some(buf);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  return got;
}

class McpLimits : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", home_.root().c_str(), 1); }
  void TearDown() override {
    if (mcp_server_status().value().running) (void)mcp_server_stop();
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // A ping on a fresh connection, answered or not.
  static bool ping_answered() {
    auto c = platform::connect_local_socket(mcp_socket_path());
    if (!c || !(*c)->write_all(kPing)) return false;
    (*c)->set_read_timeout(5s);
    return read_reply(**c) == kPingReply;
  }
  static bool eventually(const std::function<bool()>& what, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (what()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return what();
  }

  testing::TestHome home_;
};

// 1,100 idle clients against a soft limit of 1,024: once 1,054 of them stopped the listener and
// 1,500 made 1,537 threads. Now 64 get a place, the rest are told the server is busy, the
// listener lives, and once the idle ones time out a new client is served.
TEST_F(McpLimits, ThousandIdleClientsUnderASmallDescriptorLimit) {
  SmallFdLimit limit;
  const long threads_before = proc_status("self", "Threads");
  const long fds_before = open_fds();
  ASSERT_TRUE(mcp_server_start({.max_clients = kMaxMcpClients, .idle_timeout = 3s}));
  int ready = -1, release = -1;
  const pid_t child = hold_idle_clients(mcp_socket_path(), 1100, ready, release);
  ASSERT_GT(child, 0);
  int connected = 0;
  ASSERT_EQ(::read(ready, &connected, sizeof connected), static_cast<ssize_t>(sizeof connected));
  EXPECT_EQ(connected, 1100);  // every connect went through: none hung, none was left waiting

  EXPECT_TRUE(mcp_server_status().value().running);
  const long threads = proc_status("self", "Threads");
  const long fds = open_fds();
  std::fprintf(stderr,
               "[mcp-limits] 1100 idle clients: threads %ld -> %ld, descriptors %ld -> %ld, rss %ld KiB\n",
               threads_before, threads, fds_before, fds, proc_status("self", "VmRSS"));
  EXPECT_LE(threads - threads_before, static_cast<long>(kMaxMcpClients) + 2);
  EXPECT_LE(fds - fds_before, static_cast<long>(kMaxMcpClients) + 8);

  // The idle ones give their places up; a client that talks is served.
  EXPECT_TRUE(eventually(ping_answered, 30s));
  EXPECT_TRUE(eventually([&] { return proc_status("self", "Threads") <= threads_before + 2; }, 30s));
  ::close(release);
  ::close(ready);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(mcp_server_status().value().running);
}

// "--mcp" as an AI tool starts it, under `prlimit --nofile=1024:4096`: the soft limit is raised to
// the hard one, a configuration that is a FIFO is refused at once (no hang), a 63 MB line is
// answered with the parse error without being held, and the next request is served.
TEST(McpStdioLimits, RaisedLimitFifoConfigAndHugeLine) {
  testing::TestHome home;
  fs::create_directories(home.config_dir());
  ASSERT_EQ(::mkfifo((home.config_dir() / "config.yaml").c_str(), 0600), 0);
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl("/usr/bin/prlimit", "prlimit", "--nofile=1024:4096", ZORVYN_EXE, "--mcp", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(in[0]);
  ::close(out[1]);
  const std::string spid = std::to_string(pid);
  auto reply = [&](std::chrono::seconds bound) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!got.ends_with("\n") && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char b[4096];
      const ssize_t n = ::read(out[0], b, sizeof b);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
    return got;
  };
  auto send = [&](std::string_view bytes) {
    for (size_t off = 0; off < bytes.size();) {
      const ssize_t n = ::write(in[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  };

  // The FIFO config must not hold up the start: the first request is answered within seconds.
  ASSERT_TRUE(send(kPing));
  EXPECT_EQ(reply(30s), kPingReply);
  std::ifstream limits("/proc/" + spid + "/limits");
  std::string soft, hard;
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max open files")) std::istringstream(line.substr(14)) >> soft >> hard;
  EXPECT_EQ(soft, "4096");  // raised from 1024 to the hard limit
  EXPECT_EQ(hard, "4096");

  const long rss_before = proc_status(spid, "VmRSS");
  std::string huge = "{\"id\":2,\"method\":\"ping\",\"params\":[";
  while (huge.size() < (63u << 20)) huge += "{},";
  huge += "{}]}\n";
  std::thread writer([&] { (void)send(huge); });
  const std::string first = reply(120s);
  writer.join();
  EXPECT_TRUE(first.starts_with(
      "{\"error\":{\"code\":-32700,\"message\":\"parse error: line longer than 4194304 bytes"))
      << first.substr(0, 200);
  ASSERT_TRUE(send(kPing));
  EXPECT_EQ(reply(30s), kPingReply);
  const long peak = proc_status(spid, "VmHWM");
  std::fprintf(stderr, "[mcp-limits] --mcp 63 MB line: rss before %ld KiB, peak %ld KiB, after %ld KiB\n",
               rss_before, peak, proc_status(spid, "VmRSS"));
  EXPECT_LT(peak - rss_before, 64 * 1024);  // once 1.97 GB

  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
}

// run_command through "--mcp" on a saved connection with headless access, output that escapes to
// 1 byte a byte on one stream and to 7 on both (the unit tests cover every escape): the reply line stays
// within the cap plus a small frame, is marked truncated, and the process's peak memory grows by at most
// twice the cap. Once: a 67 MB line and 350 MB for 100 MB of "a", 470 MB and 1.38 GB for 300 MB of \x01.
TEST(McpStdioLimits, RunCommandReplyAndMemoryStayWithinTheCap) {
  auto peer = testing::ssh_peer();
  ASSERT_TRUE(peer);
  testing::TestHome home;
  auto cfg = config::ZorvynConfig::make_default();
  cfg.knownHosts.push_back({peer->host, peer->port, testing::keygen_fingerprint(peer->host_key_pub)});
  config::ConfigConnection c;
  c.id = "big";
  c.host = peer->host;
  c.port = peer->port;
  c.user = peer->user;
  c.securityType = "key";
  c.keyPath = peer->key.string();
  c.allowMcpHeadless = true;
  cfg.connections = {c};
  ASSERT_TRUE(config::save_config(cfg));

  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // ASan keeps freed blocks resident for a while (its quarantine): without that, the peak is
    // what the program itself holds.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0", 1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(ZORVYN_EXE, ZORVYN_EXE, "--mcp", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(in[0]);
  ::close(out[1]);
  const std::string spid = std::to_string(pid);
  auto reply = [&] {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (!got.ends_with("\n") && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char b[65536];
      const ssize_t n = ::read(out[0], b, sizeof b);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
    return got;
  };
  auto send = [&](const std::string& line) {
    return ::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  ASSERT_TRUE(send(kPing));
  ASSERT_EQ(reply(), kPingReply);
  const long base = proc_status(spid, "VmHWM");
  constexpr long kCapKiB = static_cast<long>(kMaxRunReplyBytes / 1024);

  const struct {
    const char* name;
    const char* command;
  } cases[] = {
      {"100 MB of a", R"(head -c 100000000 /dev/zero | tr '\0' a)"},
      {"\\x01, 1 MB on stdout and 12 MB on stderr",
       R"(head -c 1000000 /dev/zero | tr '\0' '\001'; head -c 12000000 /dev/zero | tr '\0' '\001' >&2)"},
  };
  int id = 10;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const nlohmann::json request = {
        {"id", ++id},
        {"method", "tools/call"},
        {"params",
         {{"name", "run_command"},
          {"arguments", {{"session_id", "big"}, {"command", row.command}, {"timeout_ms", 240000}}}}}};
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(request.dump() + "\n"));
    std::string line = reply();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    const long peak = proc_status(spid, "VmHWM");
    std::fprintf(
        stderr,
        "[mcp-limits] run_command %s: reply %zu bytes in %lld ms, peak growth %ld KiB (cap %ld KiB)\n",
        row.name, line.size(), static_cast<long long>(took.count()), peak - base, kCapKiB);
    ASSERT_TRUE(line.ends_with("\n")) << line.substr(0, 300);
    EXPECT_LE(line.size(), kMaxRunReplyBytes + 4096);
    EXPECT_GT(line.size(), kMaxRunReplyBytes / 2);
    const auto j = nlohmann::json::parse(line);
    ASSERT_FALSE(j["result"]["isError"].get<bool>()) << line.substr(0, 300);
    const auto text = nlohmann::json::parse(j["result"]["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(text["truncated"].get<bool>());
    EXPECT_EQ(text["exitStatus"], 0);
    EXPECT_LE(peak - base, 2 * kCapKiB);
  }
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);
}

}  // namespace
}  // namespace zorvyn::mcp
