/*
 * Runs a callable on a pthread of chosen stack size while the caller waits. The job and any
 * exception travel through a StackThreadJob on the caller's stack.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include <exception>

#include "util/text.h"

namespace zorvyn::platform {
namespace {

struct StackThreadJob {
  std::function<void()> work;
  std::exception_ptr error;
};

void* stack_thread_main(void* arg) {
  auto* job = static_cast<StackThreadJob*>(arg);
  // An exception leaving a thread's start function would terminate the process.
  try {
    job->work();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

Result<void> run_on_stack_thread(std::size_t stack_bytes, std::function<void()> work) {
  StackThreadJob job{std::move(work), nullptr};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(util::os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, stack_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(util::os_error_text(rc));
  // The thread uses job in this frame, so the join must precede reading error or returning.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return {};
}

}  // namespace zorvyn::platform
