// Local file browser figures: listing a 10,000-entry folder, and copying a 1 GB tree with
// transfer_copy_local_item beside `cp -r` on the same tree in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "transfer/local_items.h"
#include "transfer/local_listing.h"

namespace {
namespace fs = std::filesystem;

// Times a folder listing and a tree copy, each beside the matching shell command. The test data
// sits under one temporary folder per process: static locals build it on first use, before the
// timed loops start, and later cases reuse it. The listing cases only read their folder, while the
// copy cases share one source tree and one destination, which run_copy empties before each pass.
// An exit handler registered along with the root folder removes the lot.
constexpr int kListingEntries = 10000;
constexpr int kBigFiles = 96;  // 96 x 10 MiB
constexpr size_t kBigFileBytes = 10u << 20;
constexpr int kSmallFiles = 2000;  // 2,000 x 16 KiB in 20 folders
constexpr size_t kSmallFileBytes = 16u << 10;

fs::path bench_root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("zorvyn-local-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    // The handler builds the path again instead of using root: it is registered before root is
    // fully constructed, so at exit root is destroyed first and the handler runs after that.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("zorvyn-local-files-bench-" + std::to_string(::getpid())),
                     ec);
    });
    return p;
  }();
  return root;
}

const fs::path& listing_dir() {
  static const fs::path dir = [] {
    fs::path d = bench_root() / "listing";
    fs::create_directories(d);
    // i = 0, 10, 20 and so on become folders: 1,000 folders and 9,000 files make up the 10,000
    // entries.
    for (int i = 0; i < kListingEntries; ++i) {
      if (i % 10 == 0)
        fs::create_directory(d / ("Folder " + std::to_string(i)));
      else
        std::ofstream(d / ("file-" + std::to_string(i) + ".txt")) << i;
    }
    return d;
  }();
  return dir;
}

// About 1 GB: large files carry most bytes, small files in sub-folders carry the per-file cost.
const fs::path& copy_source() {
  static const fs::path src = [] {
    fs::path s = bench_root() / "tree";
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(kBigFileBytes / 8);
    for (auto& w : block) w = rng();
    const char* bytes = reinterpret_cast<const char*>(block.data());
    fs::create_directories(s / "big");
    for (int i = 0; i < kBigFiles; ++i) {
      // The changes add up: file 0 has word 0 altered, file 1 has words 0 and 1, so each file
      // differs from the ones before it at its own index.
      block[static_cast<size_t>(i)] ^= 0x5A5A;  // no two files alike
      std::ofstream(s / "big" / ("blob" + std::to_string(i) + ".bin"), std::ios::binary)
          .write(bytes, static_cast<std::streamsize>(kBigFileBytes));
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      const fs::path dir = s / "small" / ("d" + std::to_string(i % 20));
      fs::create_directories(dir);
      // Each file takes a window 64 bytes further into the block. The last one starts at 1,999 x
      // 64 = 127,936 and ends at 144,320, well inside the 10 MiB.
      std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary)
          .write(bytes + i * 64, static_cast<std::streamsize>(kSmallFileBytes));
    }
    return s;
  }();
  return src;
}

// 1,006,632,960 + 32,768,000 = 1,039,400,960 bytes.
constexpr double kTreeBytes = double(kBigFiles) * kBigFileBytes + double(kSmallFiles) * kSmallFileBytes;

void BM_ListLocalDir10k(benchmark::State& state) {
  const std::string dir = listing_dir().string();
  for (auto _ : state) {
    auto snap = zorvyn::transfer::transfer_list_local_dir(dir);
    if (!snap || snap->entries.size() != kListingEntries) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(snap);
  }
  state.counters["entries"] = kListingEntries;
}
BENCHMARK(BM_ListLocalDir10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same folder listed by `ls -l` (which also stats every entry).
void BM_ListLsL10k(benchmark::State& state) {
  const std::string cmd = "ls -l '" + listing_dir().string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ls failed");
}
BENCHMARK(BM_ListLsL10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_copy(benchmark::State& state, bool ours) {
  const fs::path src = copy_source();
  const fs::path dest_dir = bench_root() / "dest";
  for (auto _ : state) {
    // Clearing away the previous copy stays off the clock. Both sides start from an existing,
    // empty dest_dir, so each pass creates files instead of overwriting them.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dest_dir, ec);
    fs::create_directories(dest_dir);
    state.ResumeTiming();
    if (ours) {
      auto r = zorvyn::transfer::transfer_copy_local_item(src.string(), dest_dir.string(), std::nullopt);
      if (!r) state.SkipWithError(r.error().message.c_str());
    } else {
      const std::string cmd = "cp -r '" + src.string() + "' '" + dest_dir.string() + "/'";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -r failed");
    }
  }
  std::error_code ec;
  fs::remove_all(dest_dir, ec);
  // Each pass copies the whole tree, so three passes count as 3,118,202,880 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTreeBytes));
}

void BM_CopyTree1GB_Ours(benchmark::State& state) { run_copy(state, true); }
void BM_CopyTree1GB_CpR(benchmark::State& state) { run_copy(state, false); }
// Alternating runs so that neither side always meets a colder page cache; wall time, since cp's
// work happens in a child process.
BENCHMARK(BM_CopyTree1GB_CpR)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyTree1GB_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyTree1GB_CpR)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyTree1GB_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
