#include "platform/unique_fd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/text.h"

namespace zorvyn::platform {

int write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<size_t>(n);
  }
  return 0;
}

std::unexpected<Error> os_fail(int err) {
  return std::unexpected<Error>(Error{util::os_error_text(err), ErrorKind::Os, err});
}

Result<void> read_up_to(int fd, uint64_t max_bytes, std::string& out) {
  char buf[65536];
  while (out.size() < max_bytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, max_bytes - out.size()));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return {};
}

}  // namespace zorvyn::platform
