#pragma once
// Process-wide resource settings of a long-running program with many connections.
#include <cstdint>

namespace zorvyn::platform {

// Raises the soft limit on open descriptors to the hard limit (many desktops start programs with a
// soft limit of 1,024, which a few hundred sockets, terminals and watches exhaust long before the
// kernel would). Call once at start-up. Answers the soft limit now in force; failure keeps the old.
std::uint64_t raise_open_file_limit();

// The soft limit on open descriptors now in force.
std::uint64_t open_file_limit();

// Hands memory the heap keeps after freeing back to the system: after one large request, the
// program should not stay at its peak for the rest of the session.
void release_free_memory();

}  // namespace zorvyn::platform
