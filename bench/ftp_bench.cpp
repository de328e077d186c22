// 1 GiB upload and download through our FTP client and through curl against the same pyftpdlib,
// in the same run. Starts its own server (tests/peers/start-ftp.sh) unless ZORVYN_TEST_FTP_* are
// set. The sides alternate (ours, curl, curl, ours, ...), every file that arrives is checked
// (size and SHA-256) before its time counts, and the counters give the medians, the medians of
// the pair ratios (above 1: ours is faster) and the machine's load in the label.
#include <benchmark/benchmark.h>
#include <unistd.h>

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
namespace bench = zorvyn::bench;

using bench::kTransferBytes;
using bench::run;

constexpr int kPairs = 5;

std::string var(const char* name) { return getenv(name) ? getenv(name) : ""; }

struct Env {
  bench::WorkDir work{"ftp"};
  fs::path dir = work.path();
  fs::path peer_root;
  fs::path server_root;  // the served folder, to check what an upload left there
  std::string url;       // ftp://host:port, credentials passed to curl through a netrc file
  std::string digest;    // of the source
  bool ok = false;

  Env() {
    if (dir.empty()) return;
    if (var("ZORVYN_TEST_FTP_HOST").empty()) {
      peer_root = dir / "peer";
      bench::start_peer("start-ftp.sh", peer_root);
    }
    if (var("ZORVYN_TEST_FTP_HOST").empty() || var("ZORVYN_TEST_FTP_ROOT").empty()) return;
    server_root = var("ZORVYN_TEST_FTP_ROOT");
    url = fmt::format("ftp://{}:{}", var("ZORVYN_TEST_FTP_HOST"), var("ZORVYN_TEST_FTP_PORT"));
    {
      std::ofstream netrc(dir / "netrc");
      fs::permissions(dir / "netrc", fs::perms::owner_read | fs::perms::owner_write);
      netrc << fmt::format("machine {} login {} password {}\n", var("ZORVYN_TEST_FTP_HOST"),
                           var("ZORVYN_TEST_FTP_USER"), var("ZORVYN_TEST_FTP_PASSWORD"));
    }
    auto c = zorvyn::ftp::ftp_connect({"bench", var("ZORVYN_TEST_FTP_HOST"),
                                       static_cast<uint16_t>(std::atoi(var("ZORVYN_TEST_FTP_PORT").c_str())),
                                       var("ZORVYN_TEST_FTP_USER"), var("ZORVYN_TEST_FTP_PASSWORD"),
                                       std::nullopt});
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().message.c_str());
      return;
    }
    bench::make_source_file(source());
    digest = bench::file_sha256(source());
    ok = true;
  }
  ~Env() {
    zorvyn::ftp::ftp_disconnect("bench");
    if (!peer_root.empty()) run("bash " + (peer_root / "stop-ftp.sh").string());
    std::error_code ec;
    if (!server_root.empty() && peer_root.empty()) {  // a server of someone else's: our files only
      fs::remove(server_root / "ours.bin", ec);
      fs::remove(server_root / "curl.bin", ec);
    }
  }
  fs::path source() const { return dir / "source.bin"; }
  bool curl(const std::string& args) const {
    return run(fmt::format("curl -sS --netrc-file {} {} 2>&1", (dir / "netrc").string(), args)).empty();
  }
  bool arrived(const fs::path& file) const { return bench::same_file(file, kTransferBytes, digest); }
};

Env& env() {
  static Env e;
  return e;
}

// The upload's bytes as the server stored them.
bool uploaded(const char* name) { return env().arrived(env().server_root / name); }

// Each run starts with a clean page cache: a run before left dirty pages (the server's copy, our
// download), and writing them back in the middle of the next run would slow whichever ran then.
bench::Side synced(bench::Side side) {
  return [side] {
    ::sync();
    return side();
  };
}

void BM_Upload_SideBySide(benchmark::State& state) {
  if (!env().ok) {
    state.SkipWithError("no FTP server");
    return;
  }
  const bench::Side ours = synced([] {
    const double ms = bench::ms_of([] {
      return bench::succeeded(
          zorvyn::ftp::ftp_upload_file("bench", env().source().string(), "/", "ours.bin"));
    });
    return ms >= 0 && uploaded("ours.bin") ? ms : -1;
  });
  const bench::Side curl = synced([] {
    const double ms = bench::ms_of(
        [] { return env().curl(fmt::format("-T {} {}/curl.bin", env().source().string(), env().url)); });
    return ms >= 0 && uploaded("curl.bin") ? ms : -1;
  });
  for (auto _ : state) {
    const auto t = bench::interleaved(kPairs, {ours, curl});
    if (t.empty()) {
      state.SkipWithError("transfer failed or delivered other bytes");
      return;
    }
    bench::count_speeds(state, t, "curl");
  }
  state.SetLabel(bench::load_text());
}

// Our download ends in fsync; curl's does not: curl runs plain and followed by an fsync of its
// file (coreutils sync FILE).
void BM_Download_SideBySide(benchmark::State& state) {
  if (!env().ok) {
    state.SkipWithError("no FTP server");
    return;
  }
  const fs::path ours_file = env().dir / "ours-down.bin", curl_file = env().dir / "curl-down.bin";
  const bench::Side ours = synced([&] {
    const double ms = bench::ms_of([&] {
      return bench::succeeded(
          zorvyn::ftp::ftp_download_file("bench", "/ours.bin", env().dir.string(), "ours-down.bin"));
    });
    return ms >= 0 && env().arrived(ours_file) ? ms : -1;
  });
  auto curl_side = [&](bool with_fsync) {
    return synced([&curl_file, with_fsync] {
      const double ms = bench::ms_of([&] {
        return env().curl(fmt::format("-o {} {}/curl.bin", curl_file.string(), env().url)) &&
               (!with_fsync || run("sync " + curl_file.string() + " 2>&1").empty());
      });
      return ms >= 0 && env().arrived(curl_file) ? ms : -1;
    });
  };
  for (auto _ : state) {
    const auto t = bench::interleaved(kPairs, {ours, curl_side(false), curl_side(true)});
    if (t.empty()) {
      state.SkipWithError("transfer failed or delivered other bytes");
      return;
    }
    state.counters["ours_ms"] = bench::median(t[0]);
    state.counters["curl_ms"] = bench::median(t[1]);
    state.counters["curl_fsync_ms"] = bench::median(t[2]);
    state.counters["speed_vs_curl"] = bench::median_ratio(t[0], t[1]);
    state.counters["speed_vs_curl_fsync"] = bench::median_ratio(t[0], t[2]);
  }
  state.SetLabel(bench::load_text());
}

BENCHMARK(BM_Upload_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_SideBySide)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
