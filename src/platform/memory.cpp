/*
 * Asks glibc to trim the heap, with no extra padding kept on top.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace zorvyn::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace zorvyn::platform
