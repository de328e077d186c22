// 1 GiB upload and download through our FTP client and through curl against the same pyftpdlib,
// in the same run. Starts its own server (tests/peers/start-ftp.sh) unless ZORVYN_TEST_FTP_* are
// set. Counters: MB/s for the uploads, medians and ratios for the downloads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "ftp/ftp_items.h"
#include "ftp/ftp_session.h"
#include "transfer_bench_support.h"

namespace {

namespace fs = std::filesystem;

using zorvyn::bench::kTransferBytes;
using zorvyn::bench::run;

std::string var(const char* name) { return getenv(name) ? getenv(name) : ""; }

struct Env {
  fs::path dir = fs::temp_directory_path() / "zorvyn-ftp-bench";
  fs::path peer_root;
  std::string url;  // ftp://host:port, credentials passed to curl through a netrc file
  bool ok = false;

  Env() {
    fs::create_directories(dir);
    if (var("ZORVYN_TEST_FTP_HOST").empty()) {
      peer_root = dir / "peer";
      zorvyn::bench::start_peer("start-ftp.sh", peer_root);
    }
    if (var("ZORVYN_TEST_FTP_HOST").empty()) return;
    url = fmt::format("ftp://{}:{}", var("ZORVYN_TEST_FTP_HOST"), var("ZORVYN_TEST_FTP_PORT"));
    std::ofstream(dir / "netrc") << fmt::format("machine {} login {} password {}\n",
                                                var("ZORVYN_TEST_FTP_HOST"), var("ZORVYN_TEST_FTP_USER"),
                                                var("ZORVYN_TEST_FTP_PASSWORD"));
    fs::permissions(dir / "netrc", fs::perms::owner_read | fs::perms::owner_write);
    auto c = zorvyn::ftp::ftp_connect({"bench", var("ZORVYN_TEST_FTP_HOST"),
                                       static_cast<uint16_t>(std::atoi(var("ZORVYN_TEST_FTP_PORT").c_str())),
                                       var("ZORVYN_TEST_FTP_USER"), var("ZORVYN_TEST_FTP_PASSWORD"),
                                       std::nullopt});
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().message.c_str());
      return;
    }
    zorvyn::bench::make_source_file(source());
    ok = true;
  }
  ~Env() {
    zorvyn::ftp::ftp_disconnect("bench");
    if (!peer_root.empty()) run("bash " + (peer_root / "stop-ftp.sh").string());
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!var("ZORVYN_TEST_FTP_ROOT").empty()) {
      fs::remove(fs::path(var("ZORVYN_TEST_FTP_ROOT")) / "ours.bin", ec);
      fs::remove(fs::path(var("ZORVYN_TEST_FTP_ROOT")) / "curl.bin", ec);
    }
  }
  fs::path source() const { return dir / "source.bin"; }
  bool curl(const std::string& args) const {
    return run(fmt::format("curl -sS --netrc-file {} {} 2>&1", (dir / "netrc").string(), args)).empty();
  }
};

Env& env() {
  static Env e;
  return e;
}

template <typename F>
void timed(benchmark::State& state, F&& f) {
  zorvyn::bench::timed_transfer(state, env().ok, "no FTP server", std::forward<F>(f));
}

void BM_Upload_Zorvyn(benchmark::State& state) {
  timed(state, [] {
    auto r = zorvyn::ftp::ftp_upload_file("bench", env().source().string(), "/", "ours.bin");
    if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return r.has_value();
  });
}

void BM_Upload_Curl(benchmark::State& state) {
  timed(state,
        [] { return env().curl(fmt::format("-T {} {}/curl.bin", env().source().string(), env().url)); });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our download ends in fsync; curl's does not. Each iteration runs ours, plain curl, and curl
// followed by an fsync of its file (coreutils sync FILE), one after the other, so load from
// elsewhere on the machine hits all three alike; the counters give the medians and the ratios
// (above 1: ours is faster). Every run starts with a clean page cache: the uploads before left
// the server's copies dirty, and writing them back in the middle of a download would slow
// whichever ran first.
void BM_Download_SideBySide(benchmark::State& state) {
  if (!env().ok) {
    state.SkipWithError("no FTP server");
    return;
  }
  using Clock = std::chrono::steady_clock;
  auto timed_ms = [](auto&& f) {
    ::sync();
    const auto t0 = Clock::now();
    const bool ok = f();
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1.0;
  };
  const fs::path curl_file = env().dir / "curl-down.bin";
  std::vector<double> ours, curl, curl_fsync;
  for (auto _ : state) {
    ours.push_back(timed_ms([] {
      auto r = zorvyn::ftp::ftp_download_file("bench", "/ours.bin", env().dir.string(), "ours-down.bin");
      if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return r.has_value() && fs::file_size(env().dir / "ours-down.bin") == kTransferBytes;
    }));
    for (auto* out : {&curl, &curl_fsync}) {
      const bool with_fsync = out == &curl_fsync;
      out->push_back(timed_ms([&] {
        return env().curl(fmt::format("-o {} {}/curl.bin", curl_file.string(), env().url)) &&
               (!with_fsync || run("sync " + curl_file.string() + " 2>&1").empty()) &&
               fs::file_size(curl_file) == kTransferBytes;
      }));
    }
    if (ours.back() < 0 || curl.back() < 0 || curl_fsync.back() < 0) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  state.counters["ours_ms"] = median(ours);
  state.counters["curl_ms"] = median(curl);
  state.counters["curl_fsync_ms"] = median(curl_fsync);
  state.counters["speed_vs_curl"] = median(curl) / median(ours);
  state.counters["speed_vs_curl_fsync"] = median(curl_fsync) / median(ours);
}

BENCHMARK(BM_Upload_Zorvyn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Curl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_SideBySide)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
