/*
 * Reads and raises this process's limit on open descriptors, and has the C library's heap return
 * unused memory to the system.
 */
#include "platform/process_limits.h"

#include <malloc.h>
#include <sys/resource.h>

namespace zorvyn::platform {

std::uint64_t raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // `lim` changes only on success, so the value returned is the one in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

std::uint64_t open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace zorvyn::platform
