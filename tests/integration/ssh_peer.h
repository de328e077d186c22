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

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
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

}  // namespace zorvyn::testing
