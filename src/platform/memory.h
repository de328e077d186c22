#pragma once
// Giving memory back to the system.
namespace zorvyn::platform {

// Returns the allocator's free memory to the system (glibc keeps freed pages for reuse). For the
// end of a burst of large allocations, such as a terminal flood; cheap when there is nothing to give.
void release_free_memory();

}  // namespace zorvyn::platform
