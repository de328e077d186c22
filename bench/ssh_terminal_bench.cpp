// SSH terminal figures against the OpenSSH client in the same run, on the loopback sshd of
// tests/peers/start-sshd.sh (ZORVYN_TEST_SSH_* must be set): output throughput of
// `head -c 300M /dev/zero` from the remote shell to the event sink, beside
// `ssh host 'head -c 300M /dev/zero' > /dev/null`; and keystroke-to-echo latency (p50/p99) through a
// remote `cat` in raw mode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "platform/credential_store.h"
#include "runtime/events.h"
#include "ssh/active_sessions.h"
#include "ssh/ssh_session.h"
#include "ssh/ssh_terminal.h"
#include "terminal/terminal_registry.h"

namespace zorvyn {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 300 × 1,048,576 = 314,572,800 bytes, the same amount as the 300M that head is asked for, since
// its M suffix means MiB. Change the constant and the head commands together, or the wait ends
// early or runs into its limit.
constexpr std::size_t kFloodBytes = 300ull * 1024 * 1024;
constexpr int kEchoSamples = 500;

struct Peer {
  std::string host, user, key;
  std::uint16_t port = 0;
};

// Reads the environment once and keeps the answer. An empty host marks the peer as not configured,
// so unless all four variables are set the caller gets a null pointer.
const Peer* peer() {
  static const Peer p = [] {
    Peer out;
    const char* h = std::getenv("ZORVYN_TEST_SSH_HOST");
    const char* port = std::getenv("ZORVYN_TEST_SSH_PORT");
    const char* u = std::getenv("ZORVYN_TEST_SSH_USER");
    const char* k = std::getenv("ZORVYN_TEST_SSH_KEY");
    if (h && port && u && k) out = {h, u, k, static_cast<std::uint16_t>(std::atoi(port))};
    return out;
  }();
  return p.host.empty() ? nullptr : &p;
}

// Shared by the event callback, which writes under mu, and the benchmark, which waits on cv. It
// must outlive the Terminal whose callback refers to it.
struct Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::string output_event, status_event;
  std::size_t bytes = 0;
  std::string tail;  // the last output, for echo checks
  bool ready = false;
};

// A private HOME whose configuration trusts the peer's host key; the session sink counts output.
class Terminal {
 public:
  explicit Terminal(Sink& sink) : sink_(sink) {
    home_ = fs::temp_directory_path() / ("zorvyn-ssh-bench-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    // Must come before the configuration is saved and the session starts, so both work in the
    // private folder. Child processes started later inherit these values too.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
      ::setenv(v, home_.c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
    ssh::use_session_seal_store(std::make_shared<platform::MemoryCredentialStore>());
    // Dereferenced unchecked: open_terminal tests for a configured peer before it constructs a
    // Terminal.
    const Peer& p = *peer();
    config::SshConnectionInput c;
    c.host = p.host;
    c.port = p.port;
    c.user = p.user;
    c.securityType = config::SecurityType::key;
    c.keyPath = p.key;
    // This extra session only fetches the host key, so that its fingerprint is in the saved
    // configuration before the real connect. If it fails, the configuration is saved without a
    // known host.
    auto probe = ssh::ssh_open_session(p.host, p.port, {});
    config::ZorvynConfig cfg;
    if (probe) cfg.knownHosts.push_back({p.host, p.port, *ssh::host_key_fingerprint(**probe)});
    (void)config::save_config(cfg);
    id_ = "bench-" + std::to_string(::getpid());
    // Both names are set before the callback is installed, because the callback compares against
    // them.
    sink_.output_event = terminal::output_event_name(id_);
    sink_.status_event = "terminal-status:" + id_;
    runtime::set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(sink_.mu);
      if (name == sink_.output_event) {
        const auto& s = payload.get_ref<const std::string&>();
        sink_.bytes += s.size();
        // Each output event replaces the tail: a 100-byte chunk keeps bytes 36 to 99, a 10-byte
        // chunk is kept whole.
        sink_.tail = s.substr(s.size() > 64 ? s.size() - 64 : 0);
      } else if (name == sink_.status_event && payload["status"] == "ready") {
        sink_.ready = true;
      }
      sink_.cv.notify_all();
    });
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    terminal::pending_ssh_sessions().insert(id_, cancel);
    (void)ssh::start_ssh_connect(
        {.session_id = id_, .connection = c, .cols = 200, .rows = 50, .cancel = cancel});
    std::unique_lock lock(sink_.mu);
    // The predicate is tested before sleeping, so a ready event that came before the lock was
    // taken is not missed. After 20 s without one, ready stays false and open_terminal reports the
    // failure.
    sink_.cv.wait_for(lock, 20s, [&] { return sink_.ready; });
  }
  ~Terminal() {
    if (auto s = terminal::terminal_sessions().remove(id_)) s->close();
    std::this_thread::sleep_for(200ms);
    // The callback holds this object and its sink, so it is replaced before either goes away.
    runtime::set_event_sink({});
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  bool ready() const { return sink_.ready; }
  // Input for a session no longer in the registry is dropped silently; the caller notices only
  // when its wait runs out.
  void send(std::string data) {
    if (auto s = terminal::terminal_sessions().get(id_)) (void)s->write_input(std::move(data));
  }

 private:
  Sink& sink_;
  fs::path home_;
  std::string id_;
};

// A ready terminal, or none (the benchmark marked failed).
std::unique_ptr<Terminal> open_terminal(benchmark::State& state, Sink& sink) {
  if (!peer()) {
    state.SkipWithError("ZORVYN_TEST_SSH_* not set: start tests/peers/start-sshd.sh");
    return nullptr;
  }
  auto term = std::make_unique<Terminal>(sink);
  if (!term->ready()) {
    state.SkipWithError("ssh terminal did not become ready");
    return nullptr;
  }
  return term;
}

void BM_SshOutputThroughput(benchmark::State& state) {
  // Declared before the terminal, so it is destroyed after it.
  Sink sink;
  auto opened = open_terminal(state, sink);
  if (!opened) return;
  Terminal& term = *opened;
  // Without echo, the typed command does not come back and add to the counted bytes.
  term.send("stty -echo\n");
  std::this_thread::sleep_for(300ms);
  for (auto _ : state) {
    std::size_t start_bytes;
    {
      std::lock_guard lock(sink.mu);
      // Taken before the command is sent, so no output is missed. With 1,000 bytes already
      // counted, the wait ends at 314,573,800.
      start_bytes = sink.bytes;
    }
    const auto t0 = Clock::now();
    term.send("head -c 300M /dev/zero\n");
    std::unique_lock lock(sink.mu);
    sink.cv.wait_for(lock, 120s, [&] { return sink.bytes - start_bytes >= kFloodBytes; });
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    // Decimal megabytes: 314.57 MB in 2 s gives about 157 MB/s.
    state.counters["MB/s"] = static_cast<double>(kFloodBytes) / 1e6 / secs;
  }
  // The OpenSSH client on the same server in the same run: as the issue states it (no remote pty),
  // and with a remote pty like ours (-tt), whose line discipline is then the common limit.
  const Peer& p = *peer();
  for (const auto& [flag, counter] : {std::pair{"", "openssh_MB/s"}, std::pair{"-tt ", "openssh_tt_MB/s"}}) {
    const std::string cmd =
        std::string("ssh -q ") + flag + "-p " + std::to_string(p.port) + " -i '" + p.key +
        "' -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null " + p.user + "@" +
        p.host + " 'head -c 300M /dev/zero' > /dev/null";
    const auto t0 = Clock::now();
    // This time includes starting ssh and logging in, while our session is already open when its
    // clock starts. A non-zero exit status is reported as 0 MB/s.
    const int rc = std::system(cmd.c_str());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters[counter] = rc == 0 ? static_cast<double>(kFloodBytes) / 1e6 / secs : 0;
  }
}
BENCHMARK(BM_SshOutputThroughput)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SshEchoLatency(benchmark::State& state) {
  Sink sink;
  auto opened = open_terminal(state, sink);
  if (!opened) return;
  Terminal& term = *opened;
  // Raw mode hands over each byte without waiting for a newline, and -echo leaves cat as the only
  // source of the reply. exec replaces the shell, so no prompt mixes in.
  term.send("stty raw -echo; exec cat\n");
  std::this_thread::sleep_for(500ms);
  std::vector<double> samples;
  for (auto _ : state) {
    for (int i = 0; i < kEchoSamples; ++i) {
      // Neighbouring samples use different letters (0 is a, 25 is z, 26 is a again), so a late
      // echo of the previous letter does not end the wait.
      const char c = static_cast<char>('a' + i % 26);
      std::size_t before;
      {
        std::lock_guard lock(sink.mu);
        before = sink.bytes;
      }
      const auto t0 = Clock::now();
      term.send(std::string(1, c));
      std::unique_lock lock(sink.mu);
      // A sample that gets no echo is still recorded, at about 2,000,000 µs, and so shows up in
      // the upper percentiles.
      sink.cv.wait_for(lock, 2s, [&] { return sink.bytes > before && sink.tail.back() == c; });
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  // With 500 sorted samples, p50 is index 250 and p99 is index 495.
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}
// One iteration already holds all 500 round trips, so the reported time covers the whole loop; the
// latency per key is in the counters.
BENCHMARK(BM_SshEchoLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvyn

BENCHMARK_MAIN();
