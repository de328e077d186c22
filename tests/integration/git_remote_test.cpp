// Failures of the network operations against real peers: the loopback sshd of tests/peers (host
// key not trusted, authentication refused, key login), and an HTTP server that answers 401.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "git/operations.h"
#include "unit/git_fixture.h"

namespace zorvyn::git {
namespace {

using testing::make_temp_dir;
using testing::RemotePair;
using testing::TempRepo;
namespace fs = std::filesystem;
const WorkspaceEnv kLocal = WorkspaceEnv::local();

struct SshPeer {
  std::string host, port, user, key, host_key_pub;
};

// Every variable of start-sshd.sh, or a failed test naming the missing one.
std::optional<SshPeer> ssh_peer() {
  SshPeer p;
  for (auto [name, field] :
       {std::pair{"ZORVYN_TEST_SSH_HOST", &p.host}, std::pair{"ZORVYN_TEST_SSH_PORT", &p.port},
        std::pair{"ZORVYN_TEST_SSH_USER", &p.user}, std::pair{"ZORVYN_TEST_SSH_KEY", &p.key},
        std::pair{"ZORVYN_TEST_SSH_HOST_KEY_PUB", &p.host_key_pub}}) {
    const char* v = ::getenv(name);
    if (v == nullptr || *v == '\0') {
      ADD_FAILURE() << name << " is not set: run tests/peers/start-sshd.sh (scripts/test does)";
      return std::nullopt;
    }
    *field = v;
  }
  return p;
}

class SshRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = ssh_peer();
    ASSERT_TRUE(peer_.has_value());
    scratch_ = make_temp_dir("sshgit");
    fs::permissions(scratch_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    known_hosts_ = scratch_ / "known_hosts";
    std::ofstream(known_hosts_) << "";
    repo_.git({"remote", "add", "origin",
               "ssh://" + peer_->user + "@" + peer_->host + ":" + peer_->port +
                   (scratch_ / "served.git").string()});
  }
  void TearDown() override {
    ::unsetenv("GIT_SSH_COMMAND");
    fs::remove_all(scratch_);
  }
  void use_ssh(const std::string& identity) {
    const std::string cmd =
        "ssh -F /dev/null -o UserKnownHostsFile=" + known_hosts_.string() +
        " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes"
        " -o IdentityFile=" +
        identity;
    ::setenv("GIT_SSH_COMMAND", cmd.c_str(), 1);
  }
  void trust_host() {
    std::ifstream pub(peer_->host_key_pub);
    std::string type, key;
    pub >> type >> key;
    std::ofstream(known_hosts_) << "[" << peer_->host << "]:" << peer_->port << " " << type << " " << key
                                << "\n";
  }
  std::optional<SshPeer> peer_;
  fs::path scratch_, known_hosts_;
  TempRepo repo_{"sshclient"};
};

TEST_F(SshRemote, UnknownHostKeyIsReportedNotPrompted) {
  use_ssh(peer_->key);
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch_prune(repo_.root(), kLocal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "host key verification failed. Run the command once to trust the host.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(pull_ff_only(repo_.root(), kLocal).error().message, errors::host_key_verification().message);
}

TEST_F(SshRemote, RefusedLoginIsAuthRequired) {
  trust_host();
  use_ssh("none");
  auto r = fetch_prune(repo_.root(), kLocal);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("authentication required: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("Permission denied"), std::string::npos);
}

TEST_F(SshRemote, KeyLoginFetchesAndPushes) {
  trust_host();
  use_ssh(peer_->key);
  TempRepo served(TempRepo::Adopt{}, scratch_ / "served.git");
  testing::run_in(scratch_,
                  {"git", "init", "-q", "--bare", "-b", "main", (scratch_ / "served.git").string()});
  // Served as the test user, who must own it (git refuses repositories of other owners).
  testing::run_in(scratch_, {"chown", "-R", peer_->user, (scratch_ / "served.git").string()});
  repo_.write("f.txt", "over ssh\n");
  repo_.commit_all("ssh commit");
  auto pushed = push_set_upstream(repo_.root(), "origin", "main", kLocal);
  ASSERT_TRUE(pushed) << (pushed ? "" : pushed.error().message);
  auto fetched = fetch_prune(repo_.root(), kLocal);
  EXPECT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(served.git({"-c", "safe.directory=*", "rev-parse", "main"}), repo_.head() + "\n");
}

// An HTTP remote that wants credentials: git must fail at once instead of waiting for input.
class HttpAuthRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("http401");
    const fs::path script = dir_ / "server.py";
    std::ofstream(script) << R"PY(
import http.server, sys
class Deny(http.server.BaseHTTPRequestHandler):
    def deny(self):
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="zorvyn"')
        self.send_header("Content-Length", "0")
        self.end_headers()
    do_GET = deny
    do_POST = deny
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Deny)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
)PY";
    const fs::path port_file = dir_ / "port";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("python3", "python3", script.c_str(), port_file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Generous: a loaded machine can take seconds to start an interpreter.
    for (int i = 0; i < 1200 && !fs::exists(port_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream(port_file) >> port_;
    ASSERT_FALSE(port_.empty()) << "the 401 server did not start";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  pid_t pid_ = -1;
  std::string port_;
};

TEST_F(HttpAuthRemote, MissingAndWrongCredentialsAreAuthRequiredWithoutTheSecret) {
  TempRepo r;
  r.git({"remote", "add", "origin", "http://127.0.0.1:" + port_ + "/repo.git"});
  auto fetched = fetch_prune(r.root(), kLocal);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message,
            "authentication required: fatal: could not read Username for 'http://127.0.0.1:" + port_ +
                "': terminal prompts disabled. Configure a credential helper or SSH key.");

  r.git({"remote", "set-url", "origin", "http://user:s3cr3t-token@127.0.0.1:" + port_ + "/repo.git"});
  r.write("f", "f\n");
  r.commit_all("c");
  for (const auto& result : {fetch_prune(r.root(), kLocal), pull_ff_only(r.root(), kLocal)}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("authentication required: ")) << result.error().message;
    EXPECT_EQ(result.error().message.find("s3cr3t-token"), std::string::npos) << result.error().message;
  }
  auto pushed = push_set_upstream(r.root(), "origin", "main", kLocal);
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(pushed.error().message.starts_with("authentication required: ")) << pushed.error().message;
  const auto remotes = list_remotes(r.root(), kLocal);
  ASSERT_TRUE(remotes);
  EXPECT_EQ(remotes->at(0).url, "http://user:***@127.0.0.1:" + port_ + "/repo.git");
}

}  // namespace
}  // namespace zorvyn::git
