// 1 GiB upload and download through our client and through awscli against the same s3rver, in the
// same run. Starts its own s3rver (tests/peers/start-s3.sh) unless ZORVYN_TEST_S3_* are set.
// Counters: MB/s, and for our download the peak resident set while it ran.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "s3/s3.h"
#include "transfer_bench_support.h"

namespace {

namespace fs = std::filesystem;
using zorvyn::s3::S3ConnectionArgs;

using zorvyn::bench::kTransferBytes;
using zorvyn::bench::run;
const char* const kBucket = "zorvyn-bench";

struct Env {
  fs::path dir = fs::temp_directory_path() / "zorvyn-s3-bench";
  fs::path peer_root;
  S3ConnectionArgs conn;
  bool ok = false;

  Env() {
    fs::create_directories(dir);
    if (!getenv("ZORVYN_TEST_S3_ENDPOINT")) {
      peer_root = dir / "peer";
      zorvyn::bench::start_peer("start-s3.sh", peer_root);
    }
    const auto var = [](const char* name) -> std::string { return getenv(name) ? getenv(name) : ""; };
    conn = {var("ZORVYN_TEST_S3_ENDPOINT"), "", var("ZORVYN_TEST_S3_ACCESS_KEY"),
            var("ZORVYN_TEST_S3_SECRET_KEY"), kBucket};
    if (conn.endpoint.empty()) return;
    setenv("AWS_ACCESS_KEY_ID", conn.access_key.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", conn.secret_key.c_str(), 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    setenv("AWS_CONFIG_FILE", "/dev/null", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/dev/null", 1);
    run(fmt::format("/usr/bin/aws --endpoint-url {} s3api create-bucket --bucket {} 2>&1", conn.endpoint,
                    kBucket));
    zorvyn::bench::make_source_file(source());
    ok = true;
  }
  ~Env() {
    if (!peer_root.empty()) run("bash " + (peer_root / "stop-s3.sh").string());
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path source() const { return dir / "source.bin"; }
  std::string aws(const std::string& args) const {
    return run(fmt::format("/usr/bin/aws --endpoint-url {} {} 2>&1", conn.endpoint, args));
  }
};

Env& env() {
  static Env e;
  return e;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

template <typename F>
void timed(benchmark::State& state, F&& f) {
  zorvyn::bench::timed_transfer(state, env().ok, "no S3 server", std::forward<F>(f));
}

void BM_Upload_Zorvyn(benchmark::State& state) {
  timed(state, [] {
    auto r =
        zorvyn::s3::s3_upload_file(env().conn, env().source().string(), "/zorvyn-bench/ours", std::nullopt);
    if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return r.has_value();
  });
}

void BM_Upload_AwsCli(benchmark::State& state) {
  timed(state, [] {
    const std::string out = env().aws(
        fmt::format("s3 cp --only-show-errors {} s3://{}/aws/source.bin", env().source().string(), kBucket));
    return out.empty();
  });
}

void BM_Download_Zorvyn(benchmark::State& state) {
  std::atomic<bool> running{true};
  std::atomic<long> peak{0};
  const long before = rss_kib();
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  timed(state, [] {
    auto r = zorvyn::s3::s3_download_file_blocking(env().conn, "/zorvyn-bench/ours/source.bin",
                                                   (env().dir / "ours.bin").string());
    if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return r.has_value() && fs::file_size(env().dir / "ours.bin") == kTransferBytes;
  });
  running = false;
  sampler.join();
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  state.counters["rss_peak_MiB"] = static_cast<double>(peak) / 1024;
}

void BM_Download_AwsCli(benchmark::State& state) {
  timed(state, [] {
    const std::string out = env().aws(fmt::format("s3 cp --only-show-errors s3://{}/aws/source.bin {}",
                                                  kBucket, (env().dir / "aws.bin").string()));
    return out.empty() && fs::file_size(env().dir / "aws.bin") == kTransferBytes;
  });
}

BENCHMARK(BM_Upload_Zorvyn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_AwsCli)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Zorvyn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_AwsCli)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
