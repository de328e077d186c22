/*
 * Returns child processes to default signal handling by two routes: direct calls in a forked
 * child, or attributes that posix_spawn applies.
 */
#include "platform/child_signals.h"

#include <csignal>
#include <cstring>

#include "util/text.h"

namespace zorvyn::platform {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

void reset_signals_in_child() noexcept {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // The kernel refuses a new disposition for these two.
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);  // fails harmlessly for the C library's reserved signals
  }
  // Unblocking comes last, so a signal that arrived while blocked meets the default action, not an
  // inherited handler.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

Result<void> set_default_signals(posix_spawnattr_t& attr) {
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  short flags = 0;
  // posix_spawnattr_setflags replaces the whole flag set, so the current flags are read first and
  // the two new ones added.
  if (int rc = posix_spawnattr_getflags(&attr, &flags); rc != 0)
    return fail("failed to read spawn attributes: " + util::os_error_text(rc));
  flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (int rc = posix_spawnattr_setsigdefault(&attr, &all); rc != 0)
    return fail("failed to set spawn signal defaults: " + util::os_error_text(rc));
  if (int rc = posix_spawnattr_setsigmask(&attr, &none); rc != 0)
    return fail("failed to set spawn signal mask: " + util::os_error_text(rc));
  if (int rc = posix_spawnattr_setflags(&attr, flags); rc != 0)
    return fail("failed to set spawn attributes: " + util::os_error_text(rc));
  return {};
}

}  // namespace zorvyn::platform
