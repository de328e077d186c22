/*
 * Serves one io_context from a fixed set of threads. The constructor starts the workers, each
 * stays in run() until the destructor stops the context, and exceptions that escape handlers are
 * turned into text and logged.
 */
#include "runtime/runtime.h"
#include "util/log.h"
#include "util/no_destructor.h"

#include <algorithm>

namespace zorvyn::runtime {
namespace {

thread_local bool t_on_worker_thread = false;

unsigned worker_count_for(unsigned requested) {
  if (requested > 0) return requested;
  // hardware_concurrency() returns 0 when the count is unknown, and the clamp then gives 2
  // workers; 64 hardware threads give 16.
  return std::clamp(std::thread::hardware_concurrency(), kMinWorkerThreads, kMaxWorkerThreads);
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : blocking_(options.max_blocking_threads, options.blocking_keep_alive),
      keep_running_(asio::make_work_guard(io_)) {
  const unsigned n = worker_count_for(options.worker_threads);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back(&Runtime::worker_main, this);
}

Runtime::~Runtime() {
  keep_running_.reset();
  // Makes run() return without working through the handlers still queued. The joins must follow
  // before the members go, since the workers use io_.
  io_.stop();
  for (auto& t : workers_) t.join();
}

bool Runtime::on_worker_thread() { return t_on_worker_thread; }

void Runtime::worker_main() {
  t_on_worker_thread = true;
  // Exception barrier: a handler that throws is reported and the worker keeps serving.
  for (;;) {
    try {
      // The work guard keeps run() from returning when idle, so a normal return means the context
      // was stopped. After a throw it may be called again without a restart.
      io_.run();
      return;
    } catch (...) {
      util::log("zorvyn", "runtime task failed: {}", exception_text(std::current_exception()));
    }
  }
}

Runtime& shared_runtime() {
  // Deliberately never destroyed; see the header.
  static util::NoDestructor<Runtime> instance;
  return *instance;
}

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string panicked_text(std::string_view operation, std::exception_ptr error) {
  std::string text(operation);
  text += " task panicked: ";
  text += exception_text(error);
  return text;
}

}  // namespace zorvyn::runtime
