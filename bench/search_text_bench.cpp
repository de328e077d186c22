// Text search over real trees (/usr/include, /usr/share) beside ripgrep with the same pattern and thread
// count, in the same run. Worst case: the pattern matches nothing, so every file is read and
// scanned. Each iteration runs both, one after the other, so load from elsewhere on the machine
// hits both alike; the counters give the medians and the median of the pair ratios (ours / rg:
// below 1, ours is faster), the label the machine's load. ripgrep runs as a child process; its
// start-up (~2 ms) is part of its figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "search/text_search.h"
#include "transfer_bench_support.h"

namespace {

constexpr const char* kTrees[] = {"/usr/include", "/usr/share"};
constexpr const char* kLiteral = "zorvynNoSuchWordAnywhere";
constexpr const char* kRegex = "zorvyn[0-9]+_no_such";

using zorvyn::bench::median;

void compare(benchmark::State& state, bool regex) {
  if (std::system("command -v rg >/dev/null") != 0) {
    state.SkipWithError("ripgrep is not installed (scripts/install-deps adds it)");
    return;
  }
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const char* const kTree = kTrees[state.range(1)];
  const char* pattern = regex ? kRegex : kLiteral;
  zorvyn::search::SearchRequest req{kTree, pattern, {}, {}, regex};
  // Same work as ours: no ignore files, hidden files included, 2 MiB limit; literal mode is a
  // case-insensitive fixed string.
  const std::string cmd = std::string("rg --no-ignore --hidden --no-messages --max-filesize 2M -c -j ") +
                          std::to_string(threads) + (regex ? " -e '" : " -i -F -e '") + pattern + "' " +
                          kTree + " >/dev/null 2>&1";
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  (void)zorvyn::search::search_text(req, {threads, nullptr});  // warm the page cache
  std::vector<double> ours, rg;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = zorvyn::search::search_text(req, {threads, nullptr});
    ours.push_back(ms_since(t0));
    if (!r) state.SkipWithError(r.error().message.c_str());
    t0 = Clock::now();
    benchmark::DoNotOptimize(std::system(cmd.c_str()));
    rg.push_back(ms_since(t0));
  }
  state.counters["ours_ms"] = median(ours);
  state.counters["rg_ms"] = median(rg);
  state.counters["ratio"] = median(zorvyn::bench::pair_ratios(ours, rg));
  state.SetLabel(std::string(kTree) + ", " + zorvyn::bench::load_text());
}

void BM_SearchVsRipgrep_Literal(benchmark::State& s) { compare(s, false); }
void BM_SearchVsRipgrep_Regex(benchmark::State& s) { compare(s, true); }

// Arguments: threads, tree (index into kTrees).
BENCHMARK(BM_SearchVsRipgrep_Literal)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchVsRipgrep_Regex)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
