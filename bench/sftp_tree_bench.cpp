// SFTP round trips beside OpenSSH's sftp in the same run, against the sshd of
// tests/peers/start-sshd.sh (ZORVYN_TEST_SSH_*), on loopback and through a relay that delays each
// direction by 15 ms (30 ms round trips):
//  - a 2,000-entry folder (5 of them links) listed through the relay: connect + sftp_list_dir
//    beside `sftp` `ls -l` (login included on both sides), and sftp_list_dir on an open session;
//  - a queued download of a 10,000-file tree (10 folders of 1,000 small files) on loopback, and of
//    a 200-file tree (2 folders of 100) through the relay, each beside `sftp` `get -r`; both sides
//    log in, and every file is checked to have arrived whole.
// The sides alternate (ours, sftp, sftp, ours, ...); counters: medians in ms and the median of the
// pair ratios (above 1: ours is faster); the label carries the machine's load. OpenSSH runs with its
// default settings (cipher included). The remote files and the test home go at the end.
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
#include "transfer_bench_support.h"
#include "unit/test_home.h"

namespace zorvyn {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kListEntries = 2000, kListLinks = 5;
struct Tree {
  int folders, files_per_folder;
  int files() const { return folders * files_per_folder; }
};
constexpr Tree kLoopbackTree{10, 1000}, kDelayedTree{2, 100};
constexpr auto kOneWay = 15ms;

// ZORVYN_BENCH_PAIRS overrides the pairs of runs per case (default 5).
int pairs() {
  const char* v = ::getenv("ZORVYN_BENCH_PAIRS");
  return v && *v ? std::max(1, std::atoi(v)) : 5;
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
  std::string remote_home, list_dir, tree_dir, small_tree_dir;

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
    small_tree_dir = base + "/small-tree";
    std::mt19937 rng(7);
    fs::create_directories(list_dir + "/folder");
    for (int i = 0; i < kListEntries - kListLinks - 1; ++i)
      std::ofstream(fmt::format("{}/entry-{:04}.txt", list_dir, i)) << std::string(rng() % 4096, 'x');
    for (int i = 0; i < kListLinks; ++i)
      fs::create_symlink(i % 2 ? "folder" : "entry-0001.txt", fmt::format("{}/link-{}", list_dir, i));
    std::string block(4096, '\0');
    for (char& c : block) c = static_cast<char>(rng());
    for (const auto& [dir, tree] :
         {std::pair{tree_dir, kLoopbackTree}, std::pair{small_tree_dir, kDelayedTree}})
      for (int d = 0; d < tree.folders; ++d) {
        const std::string folder = fmt::format("{}/d{:02}", dir, d);
        fs::create_directories(folder);
        for (int i = 0; i < tree.files_per_folder; ++i)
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

// Lives until the process ends (the host must outlive every call); its remote files and its test
// home (the downloaded trees) go at exit.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::path(fixture().list_dir).parent_path(), ec);
      fs::remove_all(fixture().home.root(), ec);
    });
    return true;
  }();
  (void)cleanup;
  return *f;
}

bool list_ok(const app::Answer& a) {
  return a.ok && a.value()["entries"].size() == static_cast<std::size_t>(kListEntries);
}

// Counters and label of a side-by-side case: t[0] ours, t[1] OpenSSH.
void report(benchmark::State& state, const std::vector<std::vector<double>>& t) {
  state.counters["ours_ms"] = bench::median(t[0]);
  state.counters["openssh_ms"] = bench::median(t[1]);
  state.counters["speed_vs_openssh"] = bench::median_ratio(t[0], t[1]);
  state.SetLabel(bench::load_text());
}

void BM_List2000Delayed_SideBySide(benchmark::State& state) {
  auto& f = fixture();
  const bench::Side ours = [&] {
    return bench::ms_of([&] {
      f.connect("list", f.relay.port());
      const bool ok =
          list_ok(f.host.call("sftp_list_dir", {{"sftpId", "list"}, {"path", f.list_dir}}, 20min));
      f.host.call("sftp_disconnect", {{"sftpId", "list"}});
      return ok;
    });
  };
  const bench::Side openssh = [&] {
    return bench::ms_of([&] { return f.openssh(f.relay.port(), "ls -l " + f.list_dir); });
  };
  for (auto _ : state) {
    const auto t = bench::interleaved(pairs(), {ours, openssh});
    if (t.empty()) {
      state.SkipWithError("listing failed");
      return;
    }
    // The listing alone, on a session already open.
    f.connect("open", f.relay.port());
    std::vector<double> open_ms;
    for (int i = 0; i < pairs(); ++i)
      open_ms.push_back(bench::ms_of([&] {
        return list_ok(f.host.call("sftp_list_dir", {{"sftpId", "open"}, {"path", f.list_dir}}, 20min));
      }));
    f.host.call("sftp_disconnect", {{"sftpId", "open"}});
    report(state, t);
    state.counters["ours_open_session_ms"] = bench::median(open_ms);
  }
}

fs::path fresh_target(Fixture& f, const char* name) {
  const fs::path to = f.home.root() / name;
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  return to;
}

// Every file of the tree arrived with its size.
bool tree_complete(const fs::path& got, const std::string& remote, const Tree& tree) {
  std::size_t files = 0;
  std::error_code ec;
  const fs::path named = got / fs::path(remote).filename();
  const fs::path root = fs::is_directory(named, ec) ? named : got;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file()) continue;
    const fs::path source = fs::path(remote) / fs::relative(e.path(), root);
    if (fs::file_size(source, ec) != e.file_size()) return false;
    ++files;
  }
  return files == static_cast<std::size_t>(tree.files());
}

// A queued download of `remote` beside `sftp get -r`, both logging in over `port`.
void tree_side_by_side(benchmark::State& state, std::uint16_t port, const std::string& remote,
                       const Tree& tree) {
  auto& f = fixture();
  const bench::Side ours = [&] {
    const fs::path to = fresh_target(f, "ours");
    const double ms = bench::ms_of([&] {
      f.connect("tree", port);
      const auto id =
          f.host.call("transfer_enqueue_sftp_download",
                      {{"sftpId", "tree"}, {"remotePath", remote}, {"localDestDir", to.string()}});
      const app::Json done = id.ok ? wait_final(f.host, id.value().get<std::string>()) : app::Json{};
      f.host.call("sftp_disconnect", {{"sftpId", "tree"}});
      f.host.clear_events();
      return done.is_object() && done["status"] == "completed";
    });
    return ms >= 0 && tree_complete(to, remote, tree) ? ms : -1;
  };
  const bench::Side openssh = [&] {
    const fs::path to = fresh_target(f, "openssh");
    const double ms =
        bench::ms_of([&] { return f.openssh(port, fmt::format("get -r {} {}", remote, to.string())); });
    return ms >= 0 && tree_complete(to, remote, tree) ? ms : -1;
  };
  for (auto _ : state) {
    const auto t = bench::interleaved(pairs(), {ours, openssh});
    if (t.empty()) {
      state.SkipWithError("tree download failed or incomplete");
      return;
    }
    report(state, t);
  }
}

void BM_Download10kFiles_SideBySide(benchmark::State& state) {
  tree_side_by_side(state, fixture().ssh_port, fixture().tree_dir, kLoopbackTree);
}
void BM_Download200FilesDelayed_SideBySide(benchmark::State& state) {
  tree_side_by_side(state, fixture().relay.port(), fixture().small_tree_dir, kDelayedTree);
}

BENCHMARK(BM_List2000Delayed_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download10kFiles_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download200FilesDelayed_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvyn

BENCHMARK_MAIN();
