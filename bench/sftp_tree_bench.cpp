// SFTP round trips beside OpenSSH's sftp in the same run, against the loopback sshd of
// tests/peers/start-sshd.sh (ZORVYN_TEST_SSH_*):
//  - a 2,000-entry folder (5 of them links) listed through a relay that delays each direction by
//    15 ms: sftp_list_dir on an open session, connect + list, and `sftp` `ls -l` (login included);
//  - a queued download of a 10,000-file tree (10 folders of 1,000 small files) on loopback beside
//    `sftp` `get -r` (login included).
// OpenSSH runs with its default settings (cipher included). Counters: seconds per run.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "integration/delay_relay.h"
#include "unit/test_home.h"

namespace zorvyn {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kListEntries = 2000, kListLinks = 5;
constexpr int kTreeFolders = 10, kTreeFilesPerFolder = 1000;
constexpr auto kOneWay = 15ms;

// ZORVYN_BENCH_ITERATIONS overrides the runs per case (the slow "before" figures need only one).
int iterations() {
  const char* v = ::getenv("ZORVYN_BENCH_ITERATIONS");
  return v && *v ? std::atoi(v) : 3;
}

// The final "transfer-queue-event" of job `id` (null after ten minutes).
app::Json wait_final(const app::HeadlessHost& host, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : host.events_named("transfer-queue-event"))
      if (e.payload["jobId"] == id && (e.payload["status"] == "completed" || e.payload["status"] == "error" ||
                                       e.payload["status"] == "cancelled"))
        return e.payload;
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

std::string env(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr || *v == '\0')
    throw std::runtime_error(std::string(name) + " is not set: start tests/peers/start-sshd.sh");
  return v;
}

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Fixture {
  testing::TestHome home;
  app::HeadlessHost host;
  std::string ssh_host = env("ZORVYN_TEST_SSH_HOST"), user = env("ZORVYN_TEST_SSH_USER"),
              key = env("ZORVYN_TEST_SSH_KEY");
  std::uint16_t ssh_port = static_cast<std::uint16_t>(std::stoi(env("ZORVYN_TEST_SSH_PORT")));
  testing::DelayRelay relay{ssh_host, ssh_port, kOneWay};
  std::string remote_home, list_dir, tree_dir;

  Fixture() {
    const std::string line = sh(fmt::format("ssh-keygen -lf '{}'", env("ZORVYN_TEST_SSH_HOST_KEY_PUB")));
    const std::string fp = line.substr(line.find("SHA256:") + 7, 43) + "=";
    config::ZorvynConfig cfg;
    cfg.knownHosts = {{ssh_host, ssh_port, fp}, {ssh_host, relay.port(), fp}};
    cfg.fileTransferSettings.maxParallelJobTransferQueue = 1;
    config::save_config(cfg).value();

    remote_home = sh(fmt::format("getent passwd {} | cut -d: -f6", user));
    const std::string base = fmt::format("{}/zorvyn-tree-bench-{}", remote_home, ::getpid());
    list_dir = base + "/list";
    tree_dir = base + "/tree";
    std::mt19937 rng(7);
    fs::create_directories(list_dir + "/folder");
    for (int i = 0; i < kListEntries - kListLinks - 1; ++i)
      std::ofstream(fmt::format("{}/entry-{:04}.txt", list_dir, i)) << std::string(rng() % 4096, 'x');
    for (int i = 0; i < kListLinks; ++i)
      fs::create_symlink(i % 2 ? "folder" : "entry-0001.txt", fmt::format("{}/link-{}", list_dir, i));
    std::string block(4096, '\0');
    for (char& c : block) c = static_cast<char>(rng());
    for (int d = 0; d < kTreeFolders; ++d) {
      const std::string folder = fmt::format("{}/d{:02}", tree_dir, d);
      fs::create_directories(folder);
      for (int i = 0; i < kTreeFilesPerFolder; ++i)
        std::ofstream(fmt::format("{}/f{:04}.bin", folder, i), std::ios::binary)
            << block.substr(0, 100 + rng() % 3900);
    }
    sh(fmt::format("chown -R -h {} '{}'", user, base));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(fs::path(list_dir).parent_path(), ec);
  }

  app::Json connect_args(const std::string& id, std::uint16_t port) const {
    return {{"sftpId", id},     {"host", ssh_host},      {"port", port},
            {"username", user}, {"securityType", "key"}, {"keyValue", testing::slurp(key)}};
  }
  void connect(const std::string& id, std::uint16_t port) {
    const auto a = host.call("sftp_connect", connect_args(id, port));
    if (!a.ok) throw std::runtime_error("sftp_connect: " + a.body);
  }
  // `sftp -b` running `batch`, login included; true on success.
  bool openssh(std::uint16_t port, const std::string& batch) const {
    const fs::path b = home.root() / "batch";
    std::ofstream(b) << batch << "\n";
    return std::system(
               fmt::format("sftp -q -i '{}' -P {} -o StrictHostKeyChecking=no -o "
                           "UserKnownHostsFile=/dev/null -o BatchMode=yes -b '{}' {}@{} >/dev/null 2>&1",
                           key, port, b.string(), user, ssh_host)
                   .c_str()) == 0;
  }
};

// Lives until the process ends (the host must outlive every call); its remote files go at exit.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::path(fixture().list_dir).parent_path(), ec);
    });
    return true;
  }();
  (void)cleanup;
  return *f;
}

template <typename F>
void timed(benchmark::State& state, F&& once) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!once()) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

bool list_ok(const app::Answer& a) {
  return a.ok && a.value()["entries"].size() == static_cast<std::size_t>(kListEntries);
}

void BM_List2000Delayed_Ours(benchmark::State& state) {
  auto& f = fixture();
  f.connect("list", f.relay.port());
  timed(state, [&] {
    return list_ok(f.host.call("sftp_list_dir", {{"sftpId", "list"}, {"path", f.list_dir}}, 20min));
  });
  f.host.call("sftp_disconnect", {{"sftpId", "list"}});
}
void BM_ConnectList2000Delayed_Ours(benchmark::State& state) {
  auto& f = fixture();
  timed(state, [&] {
    f.connect("list2", f.relay.port());
    const bool ok = list_ok(f.host.call("sftp_list_dir", {{"sftpId", "list2"}, {"path", f.list_dir}}, 20min));
    f.host.call("sftp_disconnect", {{"sftpId", "list2"}});
    return ok;
  });
}
void BM_List2000Delayed_OpenSsh(benchmark::State& state) {
  auto& f = fixture();
  timed(state, [&] { return f.openssh(f.relay.port(), "ls -l " + f.list_dir); });
}

fs::path fresh_target(Fixture& f, const char* name) {
  const fs::path to = f.home.root() / name;
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  return to;
}

bool tree_complete(const fs::path& root) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) files += e.is_regular_file();
  return files == static_cast<std::size_t>(kTreeFolders * kTreeFilesPerFolder);
}

void BM_Download10kFiles_Ours(benchmark::State& state) {
  auto& f = fixture();
  f.connect("tree", f.ssh_port);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path to = fresh_target(f, "ours");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto id =
        f.host.call("transfer_enqueue_sftp_download",
                    {{"sftpId", "tree"}, {"remotePath", f.tree_dir}, {"localDestDir", to.string()}});
    const app::Json done = wait_final(f.host, id.value().get<std::string>());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    f.host.clear_events();
    if (done["status"] != "completed" || !tree_complete(to)) {
      state.SkipWithError(done.dump().c_str());
      break;
    }
  }
  f.host.call("sftp_disconnect", {{"sftpId", "tree"}});
}
void BM_Download10kFiles_OpenSsh(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path to = fresh_target(f, "openssh");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = f.openssh(f.ssh_port, fmt::format("get -r {} {}", f.tree_dir, to.string()));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!ok || !tree_complete(to)) {
      state.SkipWithError("sftp get -r failed");
      break;
    }
  }
}

BENCHMARK(BM_List2000Delayed_Ours)->UseManualTime()->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectList2000Delayed_Ours)
    ->UseManualTime()
    ->Iterations(iterations())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List2000Delayed_OpenSsh)
    ->UseManualTime()
    ->Iterations(iterations())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download10kFiles_Ours)->UseManualTime()->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download10kFiles_OpenSsh)
    ->UseManualTime()
    ->Iterations(iterations())
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvyn

BENCHMARK_MAIN();
