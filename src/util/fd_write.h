#pragma once
// The one loop that writes a whole buffer to a file descriptor. It lives here, below platform, so
// that the diagnostic log (util) and the OS layer share it.
#include <string_view>

namespace zorvyn::util {

// Writes every byte (retrying short writes and EINTR); returns 0 or the errno of the failure (EIO
// when the descriptor takes nothing, so a full pipe to nowhere never spins).
int write_all(int fd, std::string_view bytes);

}  // namespace zorvyn::util
