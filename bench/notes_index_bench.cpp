// The first reindex of 10,000 generated notes (~2 KB each, front matter with tags, wiki links to
// other notes), then full-text searches over them: p50 and p99 per query.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "notes/notes.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes a corpus of random notes to a temporary folder, indexes it into a new database, then
// times searches one by one on the same open Notes object. The corpus is built once before the
// loop and deleted after it. The results are the counters, since the benchmark's own time spans
// the reindex and the searches together.
constexpr int kNotes = 10000;

const char* const kWords[] = {
    "alpha",   "beta",     "gamma",   "delta", "project", "review", "meeting", "design", "release", "budget",
    "roadmap", "customer", "feature", "bug",   "deploy",  "server", "client",  "notes",  "weekly",  "plan",
    "idea",    "draft",    "summary", "risk",  "quality", "metric", "target",  "launch", "sprint",  "retro"};

fs::path make_corpus() {
  std::string tmpl = (fs::temp_directory_path() / "zorvyn-notes-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why tmpl is a modifiable string.
  const fs::path root = ::mkdtemp(tmpl.data());
  std::mt19937 rng(42);  // deterministic corpus
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  for (int i = 0; i < kNotes; ++i) {
    const fs::path dir = root / "notes" / ("folder" + std::to_string(i % 50));
    fs::create_directories(dir);
    std::string text = "---\ntitle: Note " + std::to_string(i) + " " + word() + "\ntags: [" + word() + ", " +
                       word() + "]\n---\n# Heading " + word() + "\n";
    // Whole lines are added until the text reaches 2,000 bytes, so a note ends a little above
    // that. About one line in eight gets a link.
    while (text.size() < 2000) {
      for (int w = 0; w < 12; ++w) text += word() + " ";
      if (rng() % 8 == 0) text += "[[Note " + std::to_string(rng() % kNotes) + "]] ";
      text += "\n";
    }
    std::ofstream(dir / ("note-" + std::to_string(i) + ".md")) << text;
  }
  return root;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // The index is rounded down, with no interpolation: 200 samples give index 99 for p = 0.50 and
  // 197 for p = 0.99.
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_FirstReindex10k_ThenSearch(benchmark::State& state) {
  const fs::path root = make_corpus();
  std::vector<double> search_ms;
  double reindex_ms = 0;
  for (auto _ : state) {
    // The database goes together with its write-ahead log and shared-memory files, so the reindex
    // finds no earlier state. Removing a file that does not exist is no error.
    fs::remove(root / "metadata.db");
    fs::remove(root / "metadata.db-wal");
    fs::remove(root / "metadata.db-shm");
    zorvyn::notes::Notes notes(root / "notes", root / "metadata.db");
    auto t0 = Clock::now();
    auto r = notes.reindex();
    reindex_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!r || r->indexed != kNotes) {
      state.SkipWithError("reindex failed");
      break;
    }
    // The mix covers single words, beginnings of words (proj, cust), several words, a quoted
    // phrase, a field prefix, a single letter and zzz, which occurs in no generated word.
    const char* queries[] = {"alpha", "proj", "review meeting", "\"weekly plan\"", "title:note",
                             "cust",  "a",    "deploy server",  "retro",           "zzz"};
    // 20 rounds of 10 queries give 200 samples per iteration.
    for (int round = 0; round < 20; ++round)
      for (const char* q : queries) {
        t0 = Clock::now();
        auto hits = notes.search(q);
        search_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(hits);
      }
  }
  state.counters["reindex_ms"] = reindex_ms;
  state.counters["search_p50_ms"] = percentile(search_ms, 0.50);
  state.counters["search_p99_ms"] = percentile(search_ms, 0.99);
  fs::remove_all(root);
}

BENCHMARK(BM_FirstReindex10k_ThenSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
