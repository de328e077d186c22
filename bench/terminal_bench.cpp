// Local terminal figures, each beside the same child read by a plain pseudo-terminal reader in the
// same run (the limit): output throughput from the child to the event sink for
// `head -c 200M /dev/urandom | base64`, and keystroke-to-echo latency through the dispatcher.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "platform/pty.h"
#include "runtime/events.h"
#include "terminal/terminal_registry.h"

namespace zorvyn {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEchoSamples = 2000;

fs::path script(const std::string& name, const std::string& body) {
  const fs::path dir = fs::temp_directory_path() / ("zorvyn-terminal-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// state.range(0): 0 = random data (the stated case), 1 = zeros (a faster producer, which shows
// the back end's own ceiling when the random source is the bottleneck).
const fs::path& flood_script(std::int64_t source) {
  static const fs::path random = script("flood.sh", "head -c 200M /dev/urandom | base64");
  static const fs::path zeros = script("zeros.sh", "head -c 200M /dev/zero | base64");
  return source == 0 ? random : zeros;
}
const fs::path& echo_script() {
  static const fs::path p = script("echo.sh", "stty raw -echo\nexec cat");
  return p;
}

// What the event sink saw of one session.
struct Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::string output_event;
  std::string exit_event;
  std::size_t bytes = 0;
  bool exited = false;

  explicit Sink(const std::string& id)
      : output_event(terminal::output_event_name(id)), exit_event(terminal::exit_event_name(id)) {
    runtime::set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mu);
      if (name == output_event)
        bytes += payload.get_ref<const std::string&>().size();
      else if (name == exit_event)
        exited = true;
      cv.notify_all();
    });
  }
  ~Sink() { runtime::set_event_sink({}); }
};

void call(std::string_view name, app::Json payload) {
  std::promise<app::Answer> done;
  auto answer = done.get_future();
  app::command_dispatcher().dispatch(name, std::move(payload),
                                     [&](app::Answer a) { done.set_value(std::move(a)); });
  if (auto a = answer.get(); !a.ok) throw std::runtime_error(std::string(name) + ": " + a.body);
}

std::string next_id() {
  static int n = 0;
  return "bench-" + std::to_string(++n);
}

// The sink for `id` must be in place before the call: the child writes at once.
void start_terminal(const std::string& id, const fs::path& program) {
  ::setenv("SHELL", program.c_str(), 1);
  call("terminal_create", {{"sessionId", id}, {"cols", 120}, {"rows", 40}});
}

std::unique_ptr<platform::Pty> plain_pty(const fs::path& program) {
  platform::PtySpawnOptions options;
  options.program = program.string();
  options.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
  options.size = {120, 40};
  auto pty = platform::Pty::spawn(options);
  if (!pty) throw std::runtime_error(pty.error().message);
  return std::move(*pty);
}

// The limit: read the terminal as fast as it delivers, nothing else.
std::size_t drain_plain(platform::Pty& pty) {
  std::vector<char> buf(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    pty.wait(true, false, std::nullopt);
    for (;;) {
      const auto io = pty.read(buf);
      total += io.bytes;
      if (io.closed) return total;
      if (io.would_block) break;
    }
  }
}

void BM_OutputThroughput_PlainPty(benchmark::State& state) {
  for (auto _ : state) {
    auto pty = plain_pty(flood_script(state.range(0)));
    const auto t0 = Clock::now();
    const std::size_t bytes = drain_plain(*pty);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / s;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    while (!pty->reap()) pty->wait(false, false, std::chrono::milliseconds(100));
  }
}

void BM_OutputThroughput_Terminal(benchmark::State& state) {
  for (auto _ : state) {
    const std::string id = next_id();
    Sink sink(id);
    const auto t0 = Clock::now();
    start_terminal(id, flood_script(state.range(0)));
    std::unique_lock lock(sink.mu);
    sink.cv.wait(lock, [&] { return sink.exited; });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["MB_per_s"] = static_cast<double>(sink.bytes) / 1e6 / s;
    state.counters["MB"] = static_cast<double>(sink.bytes) / 1e6;
    lock.unlock();
    call("terminal_close", {{"sessionId", id}});
  }
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

template <typename F>
void measure_echo(benchmark::State& state, F&& roundtrip) {
  std::vector<double> us;
  for (int i = 0; i < kEchoSamples; ++i) {
    const auto t0 = Clock::now();
    roundtrip();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_EchoLatency_PlainPty(benchmark::State& state) {
  for (auto _ : state) {
    auto pty = plain_pty(echo_script());
    std::vector<char> buf(4096);
    auto roundtrip = [&] {
      pty->write("a");
      for (;;) {
        pty->wait(true, false, std::nullopt);
        if (pty->read(buf).bytes) return;
      }
    };
    for (int i = 0; i < 50; ++i) roundtrip();
    settle();
    // Until stty has run the terminal echoes too; drop whatever is still on its way.
    while (!pty->read(buf).would_block) {
    }
    measure_echo(state, roundtrip);
  }
}

void BM_EchoLatency_Terminal(benchmark::State& state) {
  for (auto _ : state) {
    const std::string id = next_id();
    Sink sink(id);
    start_terminal(id, echo_script());
    std::size_t sent = 0;
    std::size_t base = 0;
    auto roundtrip = [&] {
      ++sent;
      app::command_dispatcher().dispatch("terminal_input", {{"sessionId", id}, {"data", "a"}},
                                         [](app::Answer) {});
      std::unique_lock lock(sink.mu);
      sink.cv.wait(lock, [&] { return sink.bytes >= base + sent; });
    };
    for (int i = 0; i < 50; ++i) roundtrip();
    // Until stty has run the terminal echoes too; count from a quiet point.
    settle();
    {
      std::lock_guard lock(sink.mu);
      base = sink.bytes;
      sent = 0;
    }
    measure_echo(state, roundtrip);
    call("terminal_close", {{"sessionId", id}});
  }
}

BENCHMARK(BM_OutputThroughput_PlainPty)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputThroughput_Terminal)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoLatency_PlainPty)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoLatency_Terminal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvyn

BENCHMARK_MAIN();
