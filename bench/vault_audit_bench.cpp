// One vault open (100,000 PBKDF2-HMAC-SHA256 rounds + AES-256-GCM) and batches of 1,000 audit appends
// at maxAuditLogLines 50,000: into a log with room (the cached count makes an append O(1)), and into a
// full log (every append cuts the oldest line).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audit/audit_log.h"
#include "config/vault.h"

namespace {
namespace fs = std::filesystem;
using namespace zorvyn;

// Gives one benchmark run a throwaway home: the constructor creates it and points HOME and the XDG
// variables at it, and the destructor deletes the tree. audit_batch builds it before asking for
// the log path, so that lookup already sees the new environment.
class BenchHome {
 public:
  BenchHome() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer rather than
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-bench-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    fs::create_directories(root_ / "config/zorvyn");
    // The temporary stream closes at the end of this statement, so the config is on disk before
    // any audit call.
    std::ofstream(root_ / "config/zorvyn/config.yaml") << "auditSettings:\n  maxAuditLogLines: 50000\n";
  }
  ~BenchHome() { fs::remove_all(root_); }

 private:
  fs::path root_;
};

void BM_VaultOpen(benchmark::State& state) {
  std::vector<config::VaultEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"id-" + std::to_string(i), "entry", std::string(64, 's')});
  // Sealing stays outside the loop, so only the opening is timed.
  const auto blob = config::seal_vault(entries, "bench-password").value();
  for (auto _ : state) {
    auto opened = config::open_vault(blob, "bench-password");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_VaultOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void audit_batch(benchmark::State& state, bool full) {
  BenchHome home;
  const auto path = audit::audit_log_path();
  const std::string line =
      R"({"ts":1765800000000,"event":"connect","user":"deploy","host":"web-01.example.net","detail":"Session opened","sessionId":"3f0c6a52-7a9e-4c1e-9f7d-2b8d1d2f9a10"})";
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(path.parent_path());
    {
      // The stream closes with this block, flushing its lines before timing resumes. Truncation
      // resets what the previous iteration appended: each one starts at 0 lines or at exactly the
      // 50,000 cap.
      std::ofstream out(path, std::ios::trunc);
      if (full)
        for (int i = 0; i < 50'000; ++i) out << line << '\n';
    }
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i)
      audit::audit_log_event("connect", "deploy", "web-01.example.net", "Session opened",
                             "s-" + std::to_string(i));
  }
  // Five iterations count as 5,000 appends, which kIsRate divides by the measured time.
  state.counters["appends/s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_Audit1000AppendsWithRoom(benchmark::State& state) { audit_batch(state, false); }
void BM_Audit1000AppendsIntoFullLog(benchmark::State& state) { audit_batch(state, true); }
BENCHMARK(BM_Audit1000AppendsWithRoom)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Audit1000AppendsIntoFullLog)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
