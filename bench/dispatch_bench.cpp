// Per-call cost of the dispatcher: argument reading alone, trivial sync calls through the serial
// queue (batched and one at a time), and async round trips through the runtime's blocking pool.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>

#include "app/dispatcher.h"
#include "runtime/runtime.h"

namespace zorvyn::app {
namespace {

// Both command kinds run this handler, so their timings differ by dispatch path, not by work. It
// reads two of the payload's three fields; a failed read returns early and would shorten the
// measured work.
Result<Json> trivial(const Args& a) {
  auto id = a.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto cols = a.get<std::uint16_t>("cols");
  if (!cols) return std::unexpected(cols.error());
  return Json();
}

Dispatcher& bench_dispatcher() {
  // Built on first use and never deleted, so no destructor runs at process exit.
  static Dispatcher* d = [] {
    auto* dispatcher = new Dispatcher(runtime::shared_runtime());
    dispatcher->add({"config_load", CommandKind::Sync, trivial});
    dispatcher->add({"git_status", CommandKind::Async, trivial});
    return dispatcher;
  }();
  return *d;
}

const Json& payload() {
  static const Json p = {{"sessionId", "tab-1"}, {"cols", 120}, {"rows", 40}};
  return p;
}

// Fires `calls` dispatches of `name` at once and waits until every one is answered.
void fire_and_wait(std::string_view name, int calls) {
  // The count is set to the full total before the first dispatch, so early answers cannot bring it
  // to zero. The callbacks share ownership because the last one may still be inside set_value when
  // the wait below returns.
  auto remaining = std::make_shared<std::atomic<int>>(calls);
  auto all = std::make_shared<std::promise<void>>();
  auto done = all->get_future();
  Dispatcher& d = bench_dispatcher();
  for (int i = 0; i < calls; ++i)
    d.dispatch(name, payload(), [remaining, all](Answer a) {
      benchmark::DoNotOptimize(a.body.data());
      // fetch_sub returns the old value: with 3 calls the answers see 3, 2 and 1, and the one
      // seeing 1 releases the waiter. With zero calls nothing would, and the wait would never end.
      if (remaining->fetch_sub(1) == 1) all->set_value();
    });
  done.wait();
}

void BM_ArgsRead(benchmark::State& state) {
  // Fetched before the loop to keep building the JSON out of the timing.
  const Json& p = payload();
  for (auto _ : state) benchmark::DoNotOptimize(trivial(Args("config_load", p)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArgsRead);

void BM_SyncDispatch100k(benchmark::State& state) {
  for (auto _ : state) fire_and_wait("config_load", 100000);
  state.SetItemsProcessed(state.iterations() * 100000);
}
// Wall time sets the rate, since this thread's CPU time leaves out work done on other threads
// while it waits.
BENCHMARK(BM_SyncDispatch100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncRoundTrip(benchmark::State& state) {
  for (auto _ : state) fire_and_wait("config_load", 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();

void BM_AsyncRoundTrips10k(benchmark::State& state) {
  for (auto _ : state) fire_and_wait("git_status", 10000);
  state.SetItemsProcessed(state.iterations() * 10000);
  // Read after the loop, so it shows the pool's size once the load has run.
  state.counters["threads"] = static_cast<double>(runtime::shared_runtime().blocking().thread_count());
}
BENCHMARK(BM_AsyncRoundTrips10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AsyncRoundTrip(benchmark::State& state) {
  for (auto _ : state) fire_and_wait("git_status", 1);
  state.SetItemsProcessed(state.iterations());
  state.counters["threads"] = static_cast<double>(runtime::shared_runtime().blocking().thread_count());
}
BENCHMARK(BM_AsyncRoundTrip)->UseRealTime();

}  // namespace
}  // namespace zorvyn::app

BENCHMARK_MAIN();
