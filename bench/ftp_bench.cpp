// 1 GiB upload and download through our FTP client and through curl against the same pyftpdlib,
// in the same run. Starts its own server (tests/peers/start-ftp.sh) unless ZORVYN_TEST_FTP_* are
// set. Counter: MB/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

void BM_Download_Zorvyn(benchmark::State& state) {
  timed(state, [] {
    auto r = zorvyn::ftp::ftp_download_file("bench", "/ours.bin", env().dir.string(), "ours-down.bin");
    if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return r.has_value() && fs::file_size(env().dir / "ours-down.bin") == kTransferBytes;
  });
}

void BM_Download_Curl(benchmark::State& state) {
  timed(state, [] {
    return env().curl(fmt::format("-o {} {}/curl.bin", (env().dir / "curl-down.bin").string(), env().url)) &&
           fs::file_size(env().dir / "curl-down.bin") == kTransferBytes;
  });
}

BENCHMARK(BM_Upload_Zorvyn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Curl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Zorvyn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Curl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
