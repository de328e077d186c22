#pragma once
// Random names and keys from the kernel's generator.
#include <cstddef>
#include <string>

namespace zorvyn::util {

// `bytes` random bytes as lower-case hex (2 * bytes characters). The kernel's generator does not
// fail once seeded; if it ever does, the process stops rather than hand out a guessable value.
std::string random_hex(std::size_t bytes);

}  // namespace zorvyn::util
