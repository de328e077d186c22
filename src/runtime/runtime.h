#pragma once
// The asynchronous runtime: an Asio io_context served by a fixed set of worker threads (timers,
// strands, socket I/O), and an elastic pool for work that blocks.
//
// Rule: nothing that blocks runs on a worker thread. Blocking work goes to the blocking pool
// (run_blocking / run_blocking_then, or blocking().submit). Command bodies already run on the
// blocking pool (see app/dispatcher.h), so they call run_blocking, which runs inline there.
//
// shared_runtime() is created on first use and lives until the process ends (it is never torn
// down: threads stuck in a network wait must not hang the exit).
#include <concepts>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "runtime/blocking_pool.h"
#include "util/result.h"

namespace zorvyn::runtime {

// The worker count follows the machine, within bounds: at least two so one slow handler never
// stalls timers, at most 16 because workers only dispatch I/O completions.
inline constexpr unsigned kMinWorkerThreads = 2;
inline constexpr unsigned kMaxWorkerThreads = 16;

struct RuntimeOptions {
  unsigned worker_threads = 0;  // 0: hardware concurrency, clamped to the bounds above
  std::size_t max_blocking_threads = kDefaultMaxBlockingThreads;
  std::chrono::milliseconds blocking_keep_alive = kDefaultBlockingKeepAlive;
};

class Runtime final {
 public:
  using Executor = asio::io_context::executor_type;

  explicit Runtime(RuntimeOptions options = {});
  // Stops the workers and waits for them and for the blocking pool's threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  Executor executor() { return io_.get_executor(); }
  asio::strand<Executor> make_strand() { return asio::make_strand(io_); }
  BlockingPool& blocking() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Runs `task` on a worker thread. It must not block.
  template <typename F>
  void spawn(F&& task) {
    asio::post(io_, std::forward<F>(task));
  }

  // True on a worker thread of any Runtime.
  static bool on_worker_thread();

 private:
  void worker_main();

  BlockingPool blocking_;
  asio::io_context io_;
  asio::executor_work_guard<Executor> keep_running_;
  std::vector<std::thread> workers_;
};

Runtime& shared_runtime();

// An escaped exception's text: its what(), or "unknown exception".
std::string exception_text(std::exception_ptr error);
// "<operation> task panicked: <cause>", the answer for work that ended by an exception.
std::string panicked_text(std::string_view operation, std::exception_ptr error);

namespace detail {

template <typename R>
struct BlockingOutcome {
  using type = Result<R>;
};
template <typename T>
struct BlockingOutcome<Result<T>> {
  using type = Result<T>;
};

template <typename F>
using BlockingResult = typename BlockingOutcome<std::invoke_result_t<F&>>::type;

// Runs `fn`, turning an escaped exception into "<operation> task panicked: <cause>".
template <typename F>
BlockingResult<F> run_guarded(std::string_view operation, F& fn) noexcept {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    return fail(runtime::panicked_text(operation, std::current_exception()));
  }
}

}  // namespace detail

// Runs blocking `fn` on the shared runtime's blocking pool and waits for it; on a pool thread it
// runs inline. `fn` may return void, a value or a Result. An exception escaping `fn` becomes
// the error "<operation> task panicked: <cause>", e.g. "download task panicked: ...".
// Never call it on a runtime worker thread (it would block that worker); use run_blocking_then.
template <typename F>
detail::BlockingResult<F> run_blocking(std::string_view operation, F&& fn) {
  if (BlockingPool::on_pool_thread()) return detail::run_guarded(operation, fn);
  std::promise<detail::BlockingResult<F>> done;
  auto result = done.get_future();
  shared_runtime().blocking().submit([&] { done.set_value(detail::run_guarded(operation, fn)); });
  return result.get();
}

// Non-waiting form: runs `fn` on the blocking pool, then `then(result)` on that pool thread.
template <typename F, typename Then>
void run_blocking_then(std::string operation, F fn, Then then) {
  shared_runtime().blocking().submit(
      [operation = std::move(operation), fn = std::move(fn), then = std::move(then)]() mutable {
        then(detail::run_guarded(operation, fn));
      });
}

}  // namespace zorvyn::runtime
