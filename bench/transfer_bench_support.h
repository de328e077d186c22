#pragma once
// Helpers of the benchmarks that race our client against a reference tool on the same
// peer: shell commands, starting a tests/peers script, a work folder of the run's own, a 1 GiB
// source file, file digests, the machine's load, and the two sides run in alternation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zorvyn::bench {

inline constexpr uint64_t kTransferBytes = 1ull << 30;

// Standard output of a shell command.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::filesystem::path source_dir() { return ZORVYN_SOURCE_DIR; }

// Runs tests/peers/<script> <peer_root> and puts its "export A=1 B=2" variables into our environment.
inline void start_peer(std::string_view script, const std::filesystem::path& peer_root) {
  std::filesystem::create_directories(peer_root);
  const std::string exports =
      run(fmt::format("bash {}/tests/peers/{} {}", source_dir().string(), script, peer_root.string()));
  std::string_view rest = exports;
  while (!rest.empty()) {
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    const size_t sp = std::min(rest.find_first_of(" \n"), rest.size());
    const std::string_view pair = rest.substr(0, sp);
    if (const size_t eq = pair.find('='); eq != std::string_view::npos)
      setenv(std::string(pair.substr(0, eq)).c_str(), std::string(pair.substr(eq + 1)).c_str(), 1);
    rest.remove_prefix(std::min(sp + 1, rest.size()));
  }
}

// kTransferBytes of random data, no two MiB alike (kept when it exists already).
inline void make_source_file(const std::filesystem::path& path) {
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == kTransferBytes) return;
  std::mt19937_64 rng(1);
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(rng());
  std::ofstream out(path, std::ios::binary);
  for (uint64_t i = 0; i < kTransferBytes / block.size(); ++i) {
    block[i % block.size()] ^= 1;
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// A folder of this run's own under $TMPDIR (mkdtemp), removed with everything in it at the end, so
// two runs never share or delete each other's files.
class WorkDir final {
 public:
  explicit WorkDir(std::string_view tag) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / fmt::format("zorvyn-{}-bench-XXXXXX", tag)).string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }  // empty when mkdtemp failed

 private:
  std::filesystem::path path_;
};

// SHA-256 of a file's bytes in hex ("" when it cannot be read).
inline std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Size and digest both as `want` (a digest of the source): a transfer is only timed when it
// delivered the right bytes.
inline bool same_file(const std::filesystem::path& path, uint64_t size, const std::string& want) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec) == size && !ec && file_sha256(path) == want;
}

// Cores this process may run on: a shared machine may keep some for other work.
inline unsigned usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// "load 2.31 1.80 1.20, 6 of 8 cores": printed with every figure, since the machine may be shared.
inline std::string load_text() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  return fmt::format("load {:.2f} {:.2f} {:.2f}, {} of {} cores", a, b, c, usable_cores(),
                     std::thread::hardware_concurrency());
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One side of a comparison: runs once and answers its time in ms, or a negative number when it failed.
using Side = std::function<double()>;

// The sides run in turn, pair after pair, the first side of each pair alternating, so that load
// from elsewhere and what one run leaves warm hit all sides alike. Answers each side's times.
inline std::vector<std::vector<double>> interleaved(int pairs, const std::vector<Side>& sides) {
  std::vector<std::vector<double>> times(sides.size());
  for (int p = 0; p < pairs; ++p)
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = p % 2 ? sides.size() - 1 - k : k;
      const double ms = sides[i]();
      if (ms < 0) return {};
      times[i].push_back(ms);
    }
  return times;
}

// a[i] / b[i] for each pair of runs: a ratio taken within a pair holds when the load changes during
// the run, which a ratio of the medians does not.
inline std::vector<double> pair_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

// The median over pairs of reference / ours: above 1, ours is faster.
inline double median_ratio(const std::vector<double>& ours, const std::vector<double>& reference) {
  return median(pair_ratios(reference, ours));
}

// The counters of a side-by-side transfer of kTransferBytes, `t` holding our times and then the
// times of `reference`: each side's MB/s and the median of the pair ratios.
inline void count_speeds(benchmark::State& state, const std::vector<std::vector<double>>& t,
                         const std::string& reference) {
  const auto mbps = [](const std::vector<double>& ms) {
    return static_cast<double>(kTransferBytes) / 1e3 / median(ms);
  };
  state.counters["ours_MBps"] = mbps(t[0]);
  state.counters[reference + "_MBps"] = mbps(t[1]);
  state.counters["speed_vs_" + reference] = median_ratio(t[0], t[1]);
}

// Whether our client's call succeeded; its error goes to standard error.
template <typename R>
bool succeeded(const R& r) {
  if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  return r.has_value();
}

// Milliseconds `f` took, or -1 when it answered false.
template <typename F>
double ms_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!f()) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zorvyn::bench
