#pragma once
// Signal policy shared by the program and every child it starts.
// The program ignores SIGPIPE so that a write to a closed pipe or socket (stdout of a tool that went
// away, a peer that hung up) fails with EPIPE instead of killing the process. An ignored disposition
// and the blocked-signal mask survive exec, so every child must get them back to the defaults;
// otherwise shells, git and their pipelines misbehave (`yes | head` never ends).
#include <spawn.h>

#include "util/result.h"

namespace zorvyn::platform {

// Called once at start-up, before any thread is started.
void ignore_sigpipe();

// For fork()+exec() children: call in the child between fork and exec. Resets every catchable
// signal to its default action and clears the signal mask. Async-signal-safe.
void reset_signals_in_child() noexcept;

// For posix_spawn() children: makes `attr` reset every signal to its default and clear the mask
// (POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), keeping flags already set on it.
Result<void> set_default_signals(posix_spawnattr_t& attr);

}  // namespace zorvyn::platform
