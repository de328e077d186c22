#pragma once
// Helpers of the transfer benchmarks that race our client against a reference tool on the same
// peer: shell commands, starting a tests/peers script, a 1 GiB source file, and a timed run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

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

// CMake hands the compiler absolute source paths.
inline std::filesystem::path source_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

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

// Times `transfer` (true on success) once per iteration; counter MB/s over kTransferBytes.
template <typename F>
void timed_transfer(benchmark::State& state, bool ready, const char* no_peer, F&& transfer) {
  if (!ready) {
    state.SkipWithError(no_peer);
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!transfer()) {
      state.SkipWithError("transfer failed");
      return;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(kTransferBytes) / 1e6 / secs;
  }
}

}  // namespace zorvyn::bench
