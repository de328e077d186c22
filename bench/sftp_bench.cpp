// SFTP get and put through our copy loops (the queued jobs' path: 1 MiB per libssh2 call, 64 KiB
// slices) beside OpenSSH's sftp, against the same sshd with the same cipher, in the same run.
// Needs the peer of tests/peers/start-sshd.sh (ZORVYN_TEST_SSH_*). Counter: MiB/s.
// ZORVYN_SFTP_BENCH_MIB sets the file size (default 1024).
#include <benchmark/benchmark.h>

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "config/config_file.h"
#include "platform/file_stream.h"
#include "transfer/sftp_ops.h"
#include "transfer/sftp_session.h"
#include "transfer_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvyn;

using bench::run;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Fixture {
  std::string host = env("ZORVYN_TEST_SSH_HOST"), user = env("ZORVYN_TEST_SSH_USER"),
              password = env("ZORVYN_TEST_SSH_PASSWORD"), key = env("ZORVYN_TEST_SSH_KEY"),
              port = env("ZORVYN_TEST_SSH_PORT");
  fs::path dir;
  std::string remote_dir, cipher;
  uint64_t size = (env("ZORVYN_SFTP_BENCH_MIB").empty() ? 1024ull : std::stoull(env("ZORVYN_SFTP_BENCH_MIB")))
                  << 20;
  bool ok = false;

  Fixture() {
    if (host.empty() || port.empty()) return;
    dir = fs::temp_directory_path() / fmt::format("zorvyn-sftp-bench-{}", getpid());
    fs::create_directories(dir);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const std::string line = run(fmt::format("ssh-keygen -lf '{}'", env("ZORVYN_TEST_SSH_HOST_KEY_PUB")));
    const auto at = line.find("SHA256:");
    config::ZorvynConfig cfg;
    cfg.knownHosts.push_back({host, static_cast<uint16_t>(std::stoi(port)), line.substr(at + 7, 43) + "="});
    if (!config::save_config(cfg)) return;
    transfer::SftpConnectArgs args{
        "bench", host, static_cast<uint16_t>(std::stoi(port)), user, "password", password, {}, {}, {}};
    if (auto r = transfer::sftp_connect(args); !r) {
      fprintf(stderr, "connect: %s\n", r.error().message.c_str());
      return;
    }
    auto session = transfer::sftp_sessions_get("bench");
    const char* m = libssh2_session_methods(session->conn->raw(), LIBSSH2_METHOD_CRYPT_CS);
    cipher = m ? m : "";
    remote_dir = run(fmt::format("getent passwd {} | cut -d: -f6", user));
    while (!remote_dir.empty() && remote_dir.back() == '\n') remote_dir.pop_back();
    run(fmt::format("head -c {} /dev/urandom > '{}/src.bin'", size, dir.string()));
    ok = true;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(remote_dir + "/zorvyn-bench.bin", ec);
  }
  std::string openssh(const std::string& batch) const {
    const fs::path b = dir / "batch";
    std::ofstream(b) << batch << "\n";
    return fmt::format(
        "sftp -q -c {} -i '{}' -P {} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
        "BatchMode=yes "
        "-b '{}' {}@{} >/dev/null 2>&1",
        cipher, key, port, b.string(), user, host);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

template <typename F>
void timed(benchmark::State& state, F&& once) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("sshd peer missing: start tests/peers/start-sshd.sh");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!once(f)) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(f.size) / (1 << 20) * state.iterations(),
                                               benchmark::Counter::kIsRate);
  state.SetLabel(f.cipher);
}

bool ours_put(Fixture& f) {
  auto session = transfer::sftp_sessions_get("bench");
  auto ch = transfer::SftpChannel::open(session->conn);
  auto in = platform::FileReader::open(f.dir / "src.bin");
  if (!ch || !in) return false;
  auto file = (*ch)->open_file(f.remote_dir + "/zorvyn-bench.bin",
                               LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
  if (!file) return false;
  transfer::CopyFailure failure{};
  return transfer::copy_local_to_remote(*in, **file, nullptr, &failure) && (*file)->close();
}

bool ours_get(Fixture& f) {
  auto session = transfer::sftp_sessions_get("bench");
  auto ch = transfer::SftpChannel::open(session->conn);
  if (!ch) return false;
  auto file = (*ch)->open_file(f.remote_dir + "/zorvyn-bench.bin", LIBSSH2_FXF_READ, 0644);
  auto out = platform::AtomicFileWriter::create(f.dir / "got.bin");
  if (!file || !out) return false;
  transfer::CopyFailure failure{};
  return transfer::copy_remote_to_local(**file, *out, nullptr, &failure) && out->commit();
}

void BM_SftpPut_Ours(benchmark::State& state) { timed(state, ours_put); }
void BM_SftpPut_OpenSSH(benchmark::State& state) {
  timed(state, [](Fixture& f) {
    return std::system(f.openssh(fmt::format("put '{}' '{}/zorvyn-bench.bin'", (f.dir / "src.bin").string(),
                                             f.remote_dir))
                           .c_str()) == 0;
  });
}
void BM_SftpGet_Ours(benchmark::State& state) { timed(state, ours_get); }
void BM_SftpGet_OpenSSH(benchmark::State& state) {
  timed(state, [](Fixture& f) {
    return std::system(f.openssh(fmt::format("get '{}/zorvyn-bench.bin' '{}'", f.remote_dir,
                                             (f.dir / "got.bin").string()))
                           .c_str()) == 0;
  });
}

BENCHMARK(BM_SftpPut_Ours)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpPut_OpenSSH)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpGet_Ours)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpGet_OpenSSH)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
