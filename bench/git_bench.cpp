// git_status on a 50,000-file repository and git_log on a 10,000-commit history, each next to the
// bare git command line doing the same git work in the same run, so the difference is our
// overhead (spawning, capture, parsing, the follow-up queries). Then the graph's pages of 50 on a
// 50,000-commit history with merges: the first page beside git alone, and page 200 (reached by
// paging, as scrolling does) beside page 1 and beside git log --skip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "git/operations.h"
#include "git/process.h"
#include "platform/process.h"
#include "transfer_bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zorvyn::bench::median;
using zorvyn::bench::pair_ratios;
using zorvyn::git::WorkspaceEnv;

constexpr int kStatusFiles = 50'000;
constexpr int kStatusModified = 2'000;
constexpr int kStatusUntracked = 2'000;
constexpr int kLogCommits = 10'000;
constexpr int kGraphCommits = 50'000;
constexpr std::uint32_t kGraphPage = 50;

std::vector<fs::path>& made_dirs() {
  static std::vector<fs::path> dirs;
  return dirs;
}

fs::path make_dir(const char* tag) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("zorvyn-bench-") + tag + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  made_dirs().emplace_back(tmpl);
  return tmpl;
}

// The variables our runner sets: with them git does the same work on both sides (no optional
// index refresh, C locale).
void use_runner_environment() {
  ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
  ::setenv("GIT_OPTIONAL_LOCKS", "0", 1);
  ::setenv("LC_ALL", "C", 1);
}

// Runs git and reads its standard output to the end (discarding it), as the plainest caller that
// captures git's output would; standard error goes to /dev/null.
// With `own_session` the child leads a session of its own, as our runner's children do; with the
// kernel's autogroup scheduling that alone changes how it is scheduled on a busy machine.
void bare_git(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = {},
              bool own_session = false) {
  std::vector<std::string> argv_s = {"git", "-C", dir.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "git", &fa, &attr, argv.data(), environ) != 0)
    throw std::runtime_error("spawn git");
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  // Inputs here are small (fast-import streams go first, before any output).
  std::size_t off = 0;
  while (off < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  char buf[65536];
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("git " + args.front() + " failed");
}

void isolate_git_config(const fs::path& home) {
  std::ofstream(home / "gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n"
                                       "[init]\n\tdefaultBranch = main\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", (home / "gitconfig").c_str(), 1);
}

// 50,000 tracked files in 500 folders (2,000 of them modified) plus 2,000 untracked ones; the
// benchmark sets or removes the branch's upstream.
const fs::path& status_repo() {
  static const fs::path repo = [] {
    const fs::path home = make_dir("home");
    isolate_git_config(home);
    const fs::path dir = make_dir("status");
    bare_git(dir, {"init", "-q", "-b", "main"});
    std::string stream = "commit refs/heads/main\ncommitter B <b@x> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < kStatusFiles; ++i) {
      const std::string content = "file " + std::to_string(i) + "\n";
      stream += "M 100644 inline d" + std::to_string(i % 500) + "/file_" + std::to_string(i) + ".txt\ndata " +
                std::to_string(content.size()) + "\n" + content;
    }
    stream += "\n";
    bare_git(dir, {"fast-import", "--quiet"}, stream);
    bare_git(dir, {"update-ref", "refs/remotes/origin/main", "main"});
    bare_git(dir, {"config", "branch.main.remote", "origin"});
    bare_git(dir, {"config", "branch.main.merge", "refs/heads/main"});
    bare_git(dir, {"reset", "-q", "--hard"});
    for (int i = 0; i < kStatusModified; ++i)
      std::ofstream(dir / ("d" + std::to_string(i % 500)) / ("file_" + std::to_string(i) + ".txt"))
          << "changed\n";
    fs::create_directories(dir / "new");
    for (int i = 0; i < kStatusUntracked; ++i)
      std::ofstream(dir / "new" / ("n" + std::to_string(i))) << "n\n";
    bare_git(dir, {"status", "--porcelain=v2"});  // refresh the index, warm the page cache
    use_runner_environment();
    return dir;
  }();
  return repo;
}

// 10,000 commits on main with a tag every 100 commits and a second branch.
const fs::path& log_repo() {
  static const fs::path repo = [] {
    const fs::path home = make_dir("home");
    isolate_git_config(home);
    const fs::path dir = make_dir("log");
    bare_git(dir, {"init", "-q", "-b", "main"});
    std::string stream;
    for (int i = 1; i <= kLogCommits; ++i) {
      const std::string msg = "commit number " + std::to_string(i);
      stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\nauthor A <a@x> " +
                std::to_string(1700000000 + i) + " +0000\ncommitter A <a@x> " +
                std::to_string(1700000000 + i) + " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg +
                "\n";
      if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
      stream += "\n";
      if (i % 100 == 0)
        stream += "reset refs/tags/t" + std::to_string(i) + "\nfrom :" + std::to_string(i) + "\n\n";
    }
    bare_git(dir, {"fast-import", "--quiet"}, stream);
    bare_git(dir, {"branch", "side", "main~50"});
    use_runner_environment();
    return dir;
  }();
  return repo;
}

// kGraphCommits commits: main, with a side commit merged back every 20 commits (from 5 back).
const fs::path& graph_repo() {
  static const fs::path repo = [] {
    const fs::path home = make_dir("home");
    isolate_git_config(home);
    const fs::path dir = make_dir("graph");
    bare_git(dir, {"init", "-q", "-b", "main"});
    std::string stream;
    int mark = 0;
    long t = 1700000000;
    std::vector<int> tips;
    auto commit = [&](const char* ref, const std::string& msg, int from, int merge) {
      ++mark;
      const std::string when = std::to_string(t++) + " +0000";
      stream += std::string("commit ") + ref + "\nmark :" + std::to_string(mark) + "\nauthor A <a@x> " +
                when + "\ncommitter A <a@x> " + when + "\ndata " + std::to_string(msg.size()) + "\n" + msg +
                "\n";
      if (from) stream += "from :" + std::to_string(from) + "\n";
      if (merge) stream += "merge :" + std::to_string(merge) + "\n";
      stream += "M 644 inline f" + std::to_string(mark % 64) + "\ndata " + std::to_string(msg.size()) + "\n" +
                msg + "\n\n";
      return mark;
    };
    for (int i = 0; mark < kGraphCommits; ++i) {
      int side = 0;
      if (i > 0 && i % 20 == 0 && mark < kGraphCommits - 1)
        side =
            commit("refs/heads/side", "side " + std::to_string(i), tips[static_cast<std::size_t>(i - 5)], 0);
      tips.push_back(commit("refs/heads/main", "change " + std::to_string(i), i ? tips.back() : 0, side));
    }
    bare_git(dir, {"fast-import", "--quiet"}, stream);
    use_runner_environment();
    return dir;
  }();
  return repo;
}

using Clock = std::chrono::steady_clock;

template <typename F>
double time_ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The machine running this may be shared, so the two sides alternate within one loop and the
// medians are compared: a load spike hits both alike.
// `bare` is called with false (git in our session) and true (git in a session of its own).
template <typename Bare, typename Ours, typename Prepare>
void compare(benchmark::State& state, Bare&& bare, Ours&& ours, Prepare&& prepare) {
  std::vector<double> bare_ms, bare_setsid_ms, ours_ms;
  bool bare_first = true;
  for (auto _ : state) {
    // Which side runs first alternates, so neither gains from what the other warmed.
    if (bare_first) bare_ms.push_back(time_ms([&] { bare(false); }));
    prepare();
    ours_ms.push_back(time_ms(ours));
    bare_setsid_ms.push_back(time_ms([&] { bare(true); }));
    if (!bare_first) bare_ms.push_back(time_ms([&] { bare(false); }));
    bare_first = !bare_first;
  }
  const double b = median(bare_ms), bs = median(bare_setsid_ms), o = median(ours_ms);
  state.counters["bare_ms"] = b;
  state.counters["bare_setsid_ms"] = bs;
  state.counters["ours_ms"] = o;
  // Each of our runs against the bare runs of its own iteration.
  state.counters["ratio"] = median(pair_ratios(ours_ms, bare_ms));
  state.counters["ratio_setsid"] = median(pair_ratios(ours_ms, bare_setsid_ms));
}

// Against git status itself, on a branch with an upstream (where the status run alone answers)
// and on one without (where origin/main and origin/master are looked up too, and neither exists).
void BM_GitStatus(benchmark::State& state) {
  const fs::path& dir = status_repo();
  const bool upstream = state.range(0) != 0;
  state.SetLabel(std::string(upstream ? "upstream" : "no upstream") + ", " + zorvyn::bench::load_text());
  if (upstream) {
    bare_git(dir, {"update-ref", "refs/remotes/origin/main", "main"});
    bare_git(dir, {"config", "branch.main.remote", "origin"});
    bare_git(dir, {"config", "branch.main.merge", "refs/heads/main"});
  } else {
    bare_git(dir, {"config", "--unset", "branch.main.remote"});
    bare_git(dir, {"config", "--unset", "branch.main.merge"});
    bare_git(dir, {"update-ref", "-d", "refs/remotes/origin/main"});
  }
  const std::string root = dir.string();
  std::size_t entries = 0;
  compare(
      state,
      [&](bool own_session) {
        bare_git(dir, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}, {},
                 own_session);
      },
      [&] {
        auto snap = zorvyn::git::read_status(root, WorkspaceEnv::local());
        if (!snap) throw std::runtime_error(snap.error().message);
        if (snap->upstream.has_value() != upstream) throw std::runtime_error("unexpected upstream");
        entries = snap->changed_files.size();
      },
      [] {});
  state.counters["entries"] = static_cast<double>(entries);
}

const std::vector<std::string> kLogArgs = {"log",        "--date-order",
                                           "--no-color", "--max-count=200",
                                           "--skip=0",   "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s",
                                           "--all"};
const std::vector<std::string> kRefArgs = {"for-each-ref", "--format=%(objectname)|%(*objectname)|%(refname)",
                                           "refs/heads", "refs/remotes", "refs/tags"};

// A 200-commit page (--all) with the ref labels listed each time (the label cache forgotten
// before every page), against the same two git runs.
void BM_GitLog(benchmark::State& state) {
  const fs::path& dir = log_repo();
  const std::string root = dir.string();
  zorvyn::git::LogQuery query;
  query.limit = 200;
  std::size_t entries = 0;
  compare(
      state,
      [&](bool own_session) {
        bare_git(dir, kLogArgs, {}, own_session);
        bare_git(dir, kRefArgs, {}, own_session);
      },
      [&] {
        auto log = zorvyn::git::list_log(root, query, WorkspaceEnv::local());
        if (!log) throw std::runtime_error(log.error().message);
        entries = log->size();
      },
      [] {
        // Untimed: forget the labels (so they are listed again) but keep the version verdict.
        zorvyn::git::reset_git_caches_for_testing();
        (void)zorvyn::git::ensure_git_available(WorkspaceEnv::local());
      });
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel(zorvyn::bench::load_text());
}

zorvyn::git::LogQuery graph_page(std::uint32_t page) {
  zorvyn::git::LogQuery query;
  query.limit = kGraphPage;
  query.skip = (page - 1) * kGraphPage;
  query.scope = "all";
  return query;
}

std::size_t list_page(const std::string& root, std::uint32_t page) {
  auto log = zorvyn::git::list_log(root, graph_page(page), WorkspaceEnv::local());
  if (!log) throw std::runtime_error(log.error().message);
  return log->size();
}

// The graph's first page of 50 on the 50,000-commit history, against git log and for-each-ref.
void BM_GitGraphFirstPage(benchmark::State& state) {
  const fs::path& dir = graph_repo();
  const std::string root = dir.string();
  std::vector<std::string> args = kLogArgs;
  args[3] = "--max-count=" + std::to_string(kGraphPage);
  std::size_t entries = 0;
  compare(
      state,
      [&](bool own_session) {
        bare_git(dir, args, {}, own_session);
        bare_git(dir, kRefArgs, {}, own_session);
      },
      [&] { entries = list_page(root, 1); },
      [] {
        zorvyn::git::reset_git_caches_for_testing();
        (void)zorvyn::git::ensure_git_available(WorkspaceEnv::local());
      });
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel(zorvyn::bench::load_text());
}

// Page 200 after pages 1 to 199 were shown (as scrolling reaches it), beside page 1 in the same
// loop, and beside the same page asked of git log --skip alone.
void BM_GitGraphPage200(benchmark::State& state) {
  const fs::path& dir = graph_repo();
  const std::string root = dir.string();
  zorvyn::git::reset_git_caches_for_testing();
  for (std::uint32_t page = 1; page < 200; ++page) list_page(root, page);
  std::vector<std::string> skip_args = kLogArgs;
  skip_args[3] = "--max-count=" + std::to_string(kGraphPage);
  skip_args[4] = "--skip=" + std::to_string(199 * kGraphPage);
  std::vector<double> first_ms, deep_ms, skip_ms;
  std::size_t entries = 0;
  for (auto _ : state) {
    first_ms.push_back(time_ms([&] { list_page(root, 1); }));
    deep_ms.push_back(time_ms([&] { entries = list_page(root, 200); }));
    skip_ms.push_back(time_ms([&] { bare_git(dir, skip_args); }));
  }
  const double f = median(first_ms), d = median(deep_ms);
  state.counters["page1_ms"] = f;
  state.counters["page200_ms"] = d;
  state.counters["page200_per_page1"] = f > 0 ? d / f : 0;
  state.counters["git_skip_ms"] = median(skip_ms);
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_GitStatus)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_GitLog)->Unit(benchmark::kMillisecond)->Iterations(41);
BENCHMARK(BM_GitGraphFirstPage)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_GitGraphPage200)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  for (const auto& dir : made_dirs()) fs::remove_all(dir, ec);  // 50,000 files are not left behind
  return 0;
}
