#pragma once
// The loopback sshd of tests/peers/start-sshd.sh as the SSH tests see it, plus the OpenSSH tools
// they use as oracles: ssh-keygen for keys and fingerprints, ssh-agent for agent logins. A missing
// peer fails the calling test (never skips it).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config/records.h"

namespace zorvyn::testing {

struct SshPeer {
  std::string host, user, password;
  std::uint16_t port = 0;
  std::filesystem::path key;              // authorized ed25519 private key
  std::filesystem::path host_key_pub;     // the server's ed25519 host key
  std::filesystem::path authorized_keys;  // tests may append their own keys

  config::SshConnectionInput connection() const {
    config::SshConnectionInput c;
    c.host = host;
    c.port = port;
    c.user = user;
    return c;
  }
};

inline std::optional<SshPeer> ssh_peer() {
  auto var = [](const char* name) -> const char* { return std::getenv(name); };
  const char* h = var("ZORVYN_TEST_SSH_HOST");
  const char* p = var("ZORVYN_TEST_SSH_PORT");
  const char* u = var("ZORVYN_TEST_SSH_USER");
  const char* w = var("ZORVYN_TEST_SSH_PASSWORD");
  const char* k = var("ZORVYN_TEST_SSH_KEY");
  const char* hk = var("ZORVYN_TEST_SSH_HOST_KEY_PUB");
  const char* ak = var("ZORVYN_TEST_SSH_AUTHORIZED_KEYS");
  if (!h || !p || !u || !w || !k || !hk || !ak || !*w) {
    ADD_FAILURE()
        << "ZORVYN_TEST_SSH_* not set (or no password user): start tests/peers/start-sshd.sh as root "
           "(scripts/test does)";
    return std::nullopt;
  }
  return SshPeer{h, u, w, static_cast<std::uint16_t>(std::atoi(p)), k, hk, ak};
}

// The file's text, or "" when it cannot be read. A /proc entry of a process that ends while it is
// read fails with ESRCH, which the stream library throws from inside the read.
inline std::string read_text(const std::filesystem::path& p) {
  try {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Runs a shell command; its standard output, and the exit status in `status`.
inline std::string shell_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const int rc = ::pclose(f);
  if (status) *status = rc;
  return out;
}

// "SHA256:abc..." of `ssh-keygen -lf` turned into our form (no prefix, "=" padded).
inline std::string keygen_fingerprint(const std::filesystem::path& pub) {
  const std::string line = shell_output("ssh-keygen -lf '" + pub.string() + "'");
  const auto start = line.find("SHA256:");
  if (start == std::string::npos) return {};
  const auto end = line.find(' ', start);
  return line.substr(start + 7, end - start - 7) + "=";
}

// A key made by ssh-keygen in `dir`; its public half appended to the peer's authorized keys.
inline std::filesystem::path keygen_authorized_key(const SshPeer& peer, const std::filesystem::path& dir,
                                                   const std::string& name, const std::string& type_args,
                                                   const std::string& passphrase, bool authorize = true) {
  const auto path = dir / name;
  int status = 0;
  shell_output("ssh-keygen -q " + type_args + " -N '" + passphrase + "' -C " + name + " -f '" +
                   path.string() + "' </dev/null",
               &status);
  EXPECT_EQ(status, 0) << "ssh-keygen " << type_args;
  if (authorize) std::ofstream(peer.authorized_keys, std::ios::app) << read_text(path.string() + ".pub");
  return path;
}

// An ssh-agent on its own socket, ended with the test; SSH_AUTH_SOCK points at it meanwhile.
class TestAgent final {
 public:
  explicit TestAgent(const std::filesystem::path& dir) : socket_(dir / "agent.sock") {
    const std::string out = shell_output("ssh-agent -s -a '" + socket_.string() + "'");
    const auto at = out.find("SSH_AGENT_PID=");
    if (at != std::string::npos) pid_ = std::atoi(out.c_str() + at + 14);
    EXPECT_GT(pid_, 0) << "ssh-agent did not start: " << out;
    ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
  }
  ~TestAgent() {
    ::unsetenv("SSH_AUTH_SOCK");
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  TestAgent(const TestAgent&) = delete;
  TestAgent& operator=(const TestAgent&) = delete;
  void add(const std::filesystem::path& key) {
    int status = 0;
    shell_output("SSH_AUTH_SOCK='" + socket_.string() + "' ssh-add -q '" + key.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "ssh-add " << key;
  }

 private:
  std::filesystem::path socket_;
  int pid_ = 0;
};

// An sshd of the test's own (tests/peers/start-sshd.sh in a folder of its own, stock settings but
// for the test ones), stopped with the test: for counting logins in its log, killing its sessions,
// or serving a scripted "sftp" subsystem (`sftp_command`).
class OwnSshd final {
 public:
  // `extra_config`: more sshd_config lines, ";" between them.
  explicit OwnSshd(const std::filesystem::path& dir, const std::string& sftp_command = "",
                   const std::string& extra_config = "")
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // sshd reads the authorized keys as the test user, who must be able to reach them.
    std::filesystem::permissions(dir_.parent_path(),
                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::string env = sftp_command.empty() ? "" : "ZORVYN_SSHD_SFTP='" + sftp_command + "' ";
    if (!extra_config.empty()) env += "ZORVYN_SSHD_EXTRA='" + extra_config + "' ";
    int status = 0;
    const std::string out = shell_output(
        env + "bash '" ZORVYN_SOURCE_DIR "/tests/peers/start-sshd.sh' '" + dir_.string() + "'", &status);
    EXPECT_EQ(status, 0) << "start-sshd.sh failed";
    auto value = [&](const std::string& key) -> std::string {
      const auto at = out.find(key + "=");
      if (at == std::string::npos) return {};
      const auto start = at + key.size() + 1;
      return out.substr(start, out.find_first_of(" \n", start) - start);
    };
    peer_.host = value("ZORVYN_TEST_SSH_HOST");
    peer_.port = static_cast<std::uint16_t>(std::atoi(value("ZORVYN_TEST_SSH_PORT").c_str()));
    peer_.user = value("ZORVYN_TEST_SSH_USER");
    peer_.password = value("ZORVYN_TEST_SSH_PASSWORD");
    peer_.key = value("ZORVYN_TEST_SSH_KEY");
    peer_.host_key_pub = value("ZORVYN_TEST_SSH_HOST_KEY_PUB");
    peer_.authorized_keys = value("ZORVYN_TEST_SSH_AUTHORIZED_KEYS");
    EXPECT_NE(peer_.port, 0) << out;
  }
  ~OwnSshd() {
    shell_output("bash '" + (dir_ / "stop-sshd.sh").string() + "'");
    // The sessions' own processes end with their connections; none must outlive the test.
    for (int pid : sessions()) ::kill(pid, SIGKILL);
  }
  OwnSshd(const OwnSshd&) = delete;
  OwnSshd& operator=(const OwnSshd&) = delete;

  const SshPeer& peer() const { return peer_; }
  std::filesystem::path log() const { return dir_ / "sshd" / "sshd.log"; }
  int logins() const {
    const std::string text = read_text(log());
    int n = 0;
    for (std::size_t at = 0; (at = text.find("Accepted publickey for ", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // The processes serving connections: every descendant of the listening sshd.
  std::vector<int> sessions() const {
    const int master = std::atoi(read_text(dir_ / "sshd" / "sshd.pid").c_str());
    std::vector<int> found;
    if (master <= 0) return found;
    std::vector<int> frontier{master};
    while (!frontier.empty()) {
      const int parent = frontier.back();
      frontier.pop_back();
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string st = read_text(e.path() / "stat");
        const auto close = st.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(st.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        found.push_back(std::atoi(name.c_str()));
        frontier.push_back(found.back());
      }
    }
    return found;
  }

 private:
  std::filesystem::path dir_;
  SshPeer peer_;
};

}  // namespace zorvyn::testing
