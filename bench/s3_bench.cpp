// 1 GiB upload and download through our client and through awscli against the same s3rver, in the
// same run. Starts its own s3rver (tests/peers/start-s3.sh) unless ZORVYN_TEST_S3_* are set. The
// sides alternate (ours, aws, aws, ours, ...); an upload counts once the server holds an object of
// the right size, a download once the file has the source's size and SHA-256 (which checks the
// upload's bytes too). Counters: medians, medians of the pair ratios (above 1: ours is faster),
// our download's peak resident set; the label carries the machine's load.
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
namespace bench = zorvyn::bench;
using zorvyn::s3::S3ConnectionArgs;

using bench::kTransferBytes;
using bench::run;
// Runs the same transfer through the client and through the aws command in alternating pairs, and
// reports medians and ratios. One shared Env, built on first use, prepares the server, the
// credentials, the source file and its digest; both cases skip when it is not ok. Each side
// returns its time, or -1 if the transfer or the check after it failed. The download case fetches
// the objects that the upload case stored, so the upload has to run first.
const char* const kBucket = "zorvyn-bench";
constexpr int kPairs = 5;

struct Env {
  // work is declared first because dir is initialised from it; it is also destroyed last, after
  // the destructor body has run the stop script.
  bench::WorkDir work{"s3"};
  fs::path dir = work.path();
  fs::path peer_root;
  S3ConnectionArgs conn;
  std::string digest;  // of the source
  bool ok = false;

  Env() {
    if (dir.empty()) return;
    if (!getenv("ZORVYN_TEST_S3_ENDPOINT")) {
      peer_root = dir / "peer";
      bench::start_peer("start-s3.sh", peer_root);
    }
    // The variables are read after start_peer, so values set during that call are seen. If the
    // endpoint is still empty, ok stays false and the cases skip.
    const auto var = [](const char* name) -> std::string { return getenv(name) ? getenv(name) : ""; };
    conn = {var("ZORVYN_TEST_S3_ENDPOINT"), "", var("ZORVYN_TEST_S3_ACCESS_KEY"),
            var("ZORVYN_TEST_S3_SECRET_KEY"), kBucket};
    if (conn.endpoint.empty()) return;
    // The aws child processes inherit these. Pointing both configuration files at /dev/null keeps
    // the user's own profile from changing the endpoint, region or transfer settings.
    setenv("AWS_ACCESS_KEY_ID", conn.access_key.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", conn.secret_key.c_str(), 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    setenv("AWS_CONFIG_FILE", "/dev/null", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/dev/null", 1);
    run(fmt::format("/usr/bin/aws --endpoint-url {} s3api create-bucket --bucket {} 2>&1", conn.endpoint,
                    kBucket));
    bench::make_source_file(source());
    digest = bench::file_sha256(source());
    ok = true;
  }
  ~Env() {
    if (!peer_root.empty()) {
      run("bash " + (peer_root / "stop-s3.sh").string());
    } else if (ok) {  // a server of someone else's: our objects only
      aws(fmt::format("s3 rm --only-show-errors s3://{}/ours/source.bin", kBucket));
      aws(fmt::format("s3 rm --only-show-errors s3://{}/aws/source.bin", kBucket));
    }
  }
  fs::path source() const { return dir / "source.bin"; }
  // Error output is merged into the result, so with --only-show-errors an empty string means
  // success.
  std::string aws(const std::string& args) const {
    return run(fmt::format("/usr/bin/aws --endpoint-url {} {} 2>&1", conn.endpoint, args));
  }
  // The server holds `key` with the source's size.
  bool stored(const std::string& key) const {
    const std::string out =
        aws(fmt::format("s3api head-object --bucket {} --key {} --query ContentLength "
                        "--output text",
                        kBucket, key));
    // Parsing stops at the newline after the number. An error message without leading digits
    // parses as 0, which does not match the source's size.
    return std::strtoull(out.c_str(), nullptr, 10) == kTransferBytes;
  }
  bool arrived(const fs::path& file) const { return bench::same_file(file, kTransferBytes, digest); }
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

void BM_Upload_SideBySide(benchmark::State& state) {
  if (!env().ok) {
    state.SkipWithError("no S3 server");
    return;
  }
  const bench::Side ours = [] {
    const double ms = bench::ms_of([] {
      return bench::succeeded(zorvyn::s3::s3_upload_file(env().conn, env().source().string(),
                                                         "/zorvyn-bench/ours", std::nullopt));
    });
    // The check comes after ms_of has returned, so asking the server for the size adds nothing to
    // the measured time.
    return ms >= 0 && env().stored("ours/source.bin") ? ms : -1;
  };
  const bench::Side aws = [] {
    const double ms = bench::ms_of([] {
      return env()
          .aws(fmt::format("s3 cp --only-show-errors {} s3://{}/aws/source.bin", env().source().string(),
                           kBucket))
          .empty();
    });
    return ms >= 0 && env().stored("aws/source.bin") ? ms : -1;
  };
  for (auto _ : state) {
    const auto t = bench::interleaved(kPairs, {ours, aws});
    if (t.empty()) {
      state.SkipWithError("upload failed");
      return;
    }
    bench::count_speeds(state, t, "aws");
  }
  state.SetLabel(bench::load_text());
}

void BM_Download_SideBySide(benchmark::State& state) {
  if (!env().ok) {
    state.SkipWithError("no S3 server");
    return;
  }
  std::atomic<bool> running{true}, ours_running{false};
  std::atomic<long> peak{0};
  const long before = rss_kib();
  // Samples this process's memory every 20 ms, but only while our download runs; aws works in a
  // child process that /proc/self does not cover. A peak shorter than the interval can be missed.
  std::thread sampler([&] {
    while (running) {
      // Only this thread writes peak, so a separate load and store lose no update.
      if (ours_running) peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const fs::path ours_file = env().dir / "ours.bin", aws_file = env().dir / "aws.bin";
  const bench::Side ours = [&] {
    ours_running = true;
    const double ms = bench::ms_of([&] {
      return bench::succeeded(zorvyn::s3::s3_download_file_blocking(
          env().conn, "/zorvyn-bench/ours/source.bin", ours_file.string()));
    });
    // Cleared before arrived() reads the file back, so the memory used for hashing is not meant to
    // count towards the peak.
    ours_running = false;
    return ms >= 0 && env().arrived(ours_file) ? ms : -1;
  };
  const bench::Side aws = [&] {
    const double ms = bench::ms_of([&] {
      return env()
          .aws(fmt::format("s3 cp --only-show-errors s3://{}/aws/source.bin {}", kBucket, aws_file.string()))
          .empty();
    });
    return ms >= 0 && env().arrived(aws_file) ? ms : -1;
  };
  for (auto _ : state) {
    const auto t = bench::interleaved(kPairs, {ours, aws});
    if (t.empty()) {
      state.SkipWithError("download failed or delivered other bytes");
      // Leaves the loop instead of returning, because the sampler must still be stopped and
      // joined: destroying a joinable std::thread ends the process.
      break;
    }
    bench::count_speeds(state, t, "aws");
  }
  running = false;
  sampler.join();
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  // KiB to MiB: 51,200 becomes 50.
  state.counters["rss_peak_MiB"] = static_cast<double>(peak) / 1024;
  state.SetLabel(bench::load_text());
}

// Cases run in the order they are registered, which puts the objects in the bucket before the
// download asks for them.
BENCHMARK(BM_Upload_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
