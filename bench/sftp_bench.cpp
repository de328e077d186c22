// SFTP get and put through our copy loops (the queued jobs' path: 1 MiB per libssh2 call, 64 KiB
// slices) beside OpenSSH's sftp, against the same sshd with the same cipher and the same key, in
// the same run. Like for like: each of our runs connects, logs in, transfers and disconnects, as
// one `sftp -b` run does. The sides alternate (ours, sftp, sftp, ours, ...), and a run counts only
// when the file it left has the source's size and SHA-256. Needs the peer of
// tests/peers/start-sshd.sh (ZORVYN_TEST_SSH_*). Counters: medians in MiB/s, the median of the
// pair ratios (above 1: ours is faster), the load in the label.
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
  bench::WorkDir work{"sftp"};
  fs::path dir = work.path();
  std::string remote_dir, cipher, digest;
  uint64_t size = (env("ZORVYN_SFTP_BENCH_MIB").empty() ? 1024ull : std::stoull(env("ZORVYN_SFTP_BENCH_MIB")))
                  << 20;
  bool ok = false;

  Fixture() {
    if (host.empty() || port.empty() || dir.empty()) return;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const std::string line = run(fmt::format("ssh-keygen -lf '{}'", env("ZORVYN_TEST_SSH_HOST_KEY_PUB")));
    const auto at = line.find("SHA256:");
    config::ZorvynConfig cfg;
    cfg.knownHosts.push_back({host, static_cast<uint16_t>(std::stoi(port)), line.substr(at + 7, 43) + "="});
    if (!config::save_config(cfg)) return;
    if (!connect()) return;
    auto session = transfer::sftp_sessions_get("bench");
    const char* m = libssh2_session_methods(session->conn->raw(), LIBSSH2_METHOD_CRYPT_CS);
    cipher = m ? m : "";
    transfer::sftp_disconnect("bench");
    remote_dir = run(fmt::format("getent passwd {} | cut -d: -f6", user));
    while (!remote_dir.empty() && remote_dir.back() == '\n') remote_dir.pop_back();
    run(fmt::format("head -c {} /dev/urandom > '{}/src.bin'", size, dir.string()));
    digest = bench::file_sha256(dir / "src.bin");
    ok = !remote_dir.empty();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove(remote_dir + "/zorvyn-bench.bin", ec);
  }
  // Key login, as OpenSSH's side logs in.
  bool connect() const {
    transfer::SftpConnectArgs args{
        "bench", host, static_cast<uint16_t>(std::stoi(port)), user, "key", {}, {}, slurp(key), {}};
    auto r = transfer::sftp_connect(args);
    if (!r) fprintf(stderr, "connect: %s\n", r.error().message.c_str());
    return r.has_value();
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool arrived(const fs::path& file) const { return bench::same_file(file, size, digest); }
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

// Connect, `body` on the session, disconnect: what one `sftp -b` run does.
template <typename F>
bool with_session(Fixture& f, F&& body) {
  if (!f.connect()) return false;
  auto session = transfer::sftp_sessions_get("bench");
  const bool ok = session && body(*session);
  transfer::sftp_disconnect("bench");
  return ok;
}

bool ours_put(Fixture& f) {
  return with_session(f, [&](auto& session) {
    auto ch = transfer::SftpChannel::open(session.conn);
    auto in = platform::FileReader::open(f.dir / "src.bin");
    if (!ch || !in) return false;
    auto file = (*ch)->open_file(f.remote_dir + "/zorvyn-bench.bin",
                                 LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
    if (!file) return false;
    transfer::CopyFailure failure{};
    return transfer::copy_local_to_remote(*in, **file, nullptr, &failure) && (*file)->close();
  });
}

bool ours_get(Fixture& f) {
  return with_session(f, [&](auto& session) {
    auto ch = transfer::SftpChannel::open(session.conn);
    if (!ch) return false;
    auto file = (*ch)->open_file(f.remote_dir + "/zorvyn-bench.bin", LIBSSH2_FXF_READ, 0644);
    auto out = platform::AtomicFileWriter::create(f.dir / "got.bin");
    if (!file || !out) return false;
    transfer::CopyFailure failure{};
    return transfer::copy_remote_to_local(**file, *out, nullptr, &failure) && out->commit();
  });
}

bool openssh_put(Fixture& f) {
  return std::system(f.openssh(fmt::format("put '{}' '{}/zorvyn-bench.bin'", (f.dir / "src.bin").string(),
                                           f.remote_dir))
                         .c_str()) == 0;
}

bool openssh_get(Fixture& f) {
  return std::system(f.openssh(fmt::format("get '{}/zorvyn-bench.bin' '{}'", f.remote_dir,
                                           (f.dir / "got.bin").string()))
                         .c_str()) == 0;
}

constexpr int kPairs = 5;

// `ours` and `openssh` in alternation; each run's time counts once `check` finds the right bytes.
void side_by_side(benchmark::State& state, bool (*ours)(Fixture&), bool (*openssh)(Fixture&),
                  const fs::path& result) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("sshd peer missing: start tests/peers/start-sshd.sh");
    return;
  }
  auto side = [&f, &result](bool (*run_once)(Fixture&)) -> bench::Side {
    return [&f, &result, run_once] {
      std::error_code ec;
      fs::remove(f.dir / "got.bin", ec);
      const double ms = bench::ms_of([&] { return run_once(f); });
      return ms >= 0 && f.arrived(result) ? ms : -1;
    };
  };
  for (auto _ : state) {
    const auto t = bench::interleaved(kPairs, {side(ours), side(openssh)});
    if (t.empty()) {
      state.SkipWithError("transfer failed or delivered other bytes");
      return;
    }
    const double mib = static_cast<double>(f.size) / (1 << 20);
    state.counters["ours_MiBps"] = mib * 1e3 / bench::median(t[0]);
    state.counters["openssh_MiBps"] = mib * 1e3 / bench::median(t[1]);
    state.counters["speed_vs_openssh"] = bench::median_ratio(t[0], t[1]);
  }
  state.SetLabel(f.cipher + ", " + bench::load_text());
}

void BM_SftpPut_SideBySide(benchmark::State& state) {
  side_by_side(state, ours_put, openssh_put, fixture().remote_dir + "/zorvyn-bench.bin");
}
void BM_SftpGet_SideBySide(benchmark::State& state) {
  // The file to fetch: put there (and checked) once before the timed runs.
  Fixture& f = fixture();
  if (f.ok && !(ours_put(f) && f.arrived(f.remote_dir + "/zorvyn-bench.bin"))) {
    state.SkipWithError("could not place the file to fetch");
    return;
  }
  side_by_side(state, ours_get, openssh_get, f.dir / "got.bin");
}

BENCHMARK(BM_SftpPut_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpGet_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
