#pragma once
// A thread with a chosen stack size, run to completion. std::thread cannot set the stack size.
#include <cstddef>
#include <functional>

#include "util/result.h"

namespace zorvyn::platform {

// Starts `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Fails with the system's error text ("{strerror} (os error N)") when the thread cannot be started.
// An exception escaping `work` is caught on that thread and rethrown here.
Result<void> run_on_stack_thread(std::size_t stack_bytes, std::function<void()> work);

}  // namespace zorvyn::platform
