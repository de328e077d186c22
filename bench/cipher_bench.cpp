// The SSH cipher path: an SFTP download through libssh2 (its OpenSSL back end) with each cipher it
// offers, beside OpenSSH's sftp with the same cipher and with its defaults, against the loopback
// sshd of tests/peers/start-sshd.sh (ZORVYN_TEST_SSH_*). The bytes are read and dropped on both
// sides (OpenSSH writes to /dev/null), so the figures are the network and crypto path alone.
// ZORVYN_CIPHER_BENCH_MIB sets the file size (default 512). Counter: MB/s.
#include <benchmark/benchmark.h>

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/tcp.h"
#include "ssh/keys.h"
#include "ssh/ssh_session.h"
#include "transfer/sftp_ops.h"
#include "transfer/sftp_session.h"
#include "unit/test_home.h"

namespace zorvyn {
namespace {
namespace fs = std::filesystem;

// Times one SFTP download per iteration through the program's own session and channel classes, and
// the same download through the `sftp` command. Both sides read one file of random bytes, which
// `fixture()` creates on first use and an exit handler deletes. `ours` logs in through `connect`
// before the timed loop, while `openssh` starts a whole client inside it. Both hand their own
// clock readings to the library, so the registrations must keep `UseManualTime`. The file is made
// by local shell commands but opened over SFTP, so the sshd has to see the same file system.
std::string env(const char* name) {
  const char* v = ::getenv(name);
  // An empty variable counts as unset, so it stops the run here rather than surfacing later as a
  // failed connection.
  if (v == nullptr || *v == '\0')
    throw std::runtime_error(std::string(name) + " is not set: start tests/peers/start-sshd.sh");
  return v;
}

// The result gets spliced into paths, so trailing newlines are cut: "/home/u\n" becomes "/home/u".
// The exit status is not passed on; a failed command shows only as empty or partial output.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Fixture {
  std::string host = env("ZORVYN_TEST_SSH_HOST"), user = env("ZORVYN_TEST_SSH_USER"),
              key = env("ZORVYN_TEST_SSH_KEY");
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(env("ZORVYN_TEST_SSH_PORT")));
  // MiB to bytes by shifting: 512 << 20 is 536,870,912. `ours` compares the bytes it read with
  // this number.
  uint64_t bytes =
      (::getenv("ZORVYN_CIPHER_BENCH_MIB") ? std::stoull(::getenv("ZORVYN_CIPHER_BENCH_MIB")) : 512) << 20;
  std::string file;

  // The member initialisers have already run, so `user` and `bytes` are ready for the commands
  // below.
  Fixture() {
    // Field 6 of the passwd entry is the home directory of the login user; the process id keeps
    // parallel runs from sharing a file.
    file = sh(fmt::format("getent passwd {} | cut -d: -f6", user)) +
           fmt::format("/zorvyn-cipher-{}.bin", ::getpid());
    // The file goes to the login user so that the SFTP session may read it.
    sh(fmt::format("head -c {} /dev/urandom > '{}' && chown {} '{}'", bytes, file, user, file));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

// Lives until the process ends (the host must outlive every call); its remote files go at exit.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  // Initialised once, after `f`, so the handler is registered a single time and its own call to
  // `fixture()` finds the object built. `f` is never deleted, so the handler, not the destructor,
  // removes the file.
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fixture().file, ec);
    });
    return true;
  }();
  (void)cleanup;
  return *f;
}

// An authenticated session that offers only `cipher` (and `mac`, when given).
std::shared_ptr<transfer::SftpConn> connect(const std::string& cipher, const std::string& mac) {
  auto& f = fixture();
  ssh::ensure_ssh_library();
  auto fd = platform::tcp_connect_timeout(f.host, f.port, std::chrono::seconds(10));
  if (!fd) throw std::runtime_error(fd.error().message);
  platform::set_tcp_nodelay(fd->get());
  auto s = std::make_unique<ssh::Session>(std::move(*fd));
  // Blocking mode lets handshake and login run as plain calls, with no retry on a would-block
  // result; the session turns non-blocking before it is handed to `SftpConn`.
  s->set_blocking(true);
  // Preferences only count before the handshake. With a single name for each direction there is no
  // fallback: a server without that cipher fails the handshake instead of measuring another one.
  for (int m : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC})
    libssh2_session_method_pref(s->raw(), m, cipher.c_str());
  // Without a name the library's own MAC list stays in force. The GCM and ChaCha20-Poly1305
  // ciphers authenticate their data themselves; the CTR ones need a MAC.
  if (!mac.empty())
    for (int m : {LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC})
      libssh2_session_method_pref(s->raw(), m, mac.c_str());
  if (libssh2_session_handshake(s->raw(), s->socket()) != 0)
    throw std::runtime_error("handshake: " + s->error_text());
  const std::string key_text = testing::slurp(f.key);
  if (auto r = ssh::auth_with_key_text(*s, f.user, ssh::normalize_key_text(key_text), std::nullopt); !r)
    throw std::runtime_error(r.error().message);
  s->set_blocking(false);
  return std::make_shared<transfer::SftpConn>(std::move(s));
}

void ours(benchmark::State& state, const std::string& cipher, const std::string& mac) {
  auto& f = fixture();
  auto conn = connect(cipher, mac);
  std::vector<char> buf(transfer::kSftpCallBytes);
  for (auto _ : state) {
    auto ch = transfer::SftpChannel::open(conn);
    auto file = (*ch)->open_file(f.file, LIBSSH2_FXF_READ, 0);
    if (!file) {
      state.SkipWithError(file.error().message.c_str());
      return;
    }
    // The clock starts once the file is open, so channel and open costs stay out of the figure.
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t got = 0;
    for (;;) {
      auto n = (*file)->read(buf.data(), buf.size());
      // End of file and a read error both end the loop; the byte count below tells them apart.
      if (!n || *n == 0) break;
      got += *n;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    if (got != f.bytes) state.SkipWithError("short read");
    // Decimal megabytes: 536,870,912 bytes in 2 s give about 268 MB/s. The assignment overwrites,
    // so the counter reported is that of the last iteration.
    state.counters["MB/s"] = static_cast<double>(f.bytes) / 1e6 / secs;
  }
  state.SetLabel(cipher + (mac.empty() ? "" : " " + mac));
}

void openssh(benchmark::State& state, const std::string& options) {
  auto& f = fixture();
  testing::TestHome home;
  const fs::path batch = home.root() / "batch";
  // The temporary stream closes at the end of this statement, so the batch file is complete before
  // sftp reads it.
  std::ofstream(batch) << "get " << f.file << " /dev/null\n";
  // BatchMode makes a failed key login an error instead of a password prompt, and the null
  // known-hosts file leaves the user's own untouched.
  const std::string cmd = fmt::format(
      "sftp -q {} -i '{}' -P {} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
      "BatchMode=yes -b '{}' {}@{} >/dev/null 2>&1",
      options, f.key, f.port, batch.string(), f.user, f.host);
  // Login and transfer timed together; the login is a few milliseconds of the whole on loopback.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sftp failed");
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(f.bytes) / 1e6 / secs;
  }
  state.SetLabel(options.empty() ? "defaults" : options);
}

constexpr const char* kEtm = "hmac-sha2-256-etm@openssh.com";

// `*mac` tests the first character, so an empty name adds no MAC option. Aes128CtrEtm, for
// example, passes "-c aes128-ctr -o MACs=" followed by `kEtm`. The iteration count is fixed
// because each one moves the whole file.
#define CIPHER_CASE(name, cipher, mac)                                                      \
  void BM_Ours_##name(benchmark::State& s) { ours(s, cipher, mac); }                        \
  void BM_OpenSsh_##name(benchmark::State& s) {                                             \
    openssh(s, std::string("-c ") + cipher + (*mac ? std::string(" -o MACs=") + mac : "")); \
  }                                                                                         \
  BENCHMARK(BM_Ours_##name)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_OpenSsh_##name)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

CIPHER_CASE(Chacha20Poly1305, "chacha20-poly1305@openssh.com", "")
CIPHER_CASE(Aes128Gcm, "aes128-gcm@openssh.com", "")
CIPHER_CASE(Aes256Gcm, "aes256-gcm@openssh.com", "")
CIPHER_CASE(Aes128CtrEtm, "aes128-ctr", kEtm)
CIPHER_CASE(Aes256CtrEtm, "aes256-ctr", kEtm)

void BM_OpenSsh_Defaults(benchmark::State& s) { openssh(s, ""); }
// No `-c` here: client and server settle on a cipher themselves.
BENCHMARK(BM_OpenSsh_Defaults)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvyn

BENCHMARK_MAIN();
