/*
 * Helpers around a raw descriptor: one syncs the folder that holds a renamed file, one turns an
 * errno value into a failed Result, and one reads into a string up to a cap.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/text.h"

namespace zorvyn::platform {

void sync_parent_dir(const std::filesystem::path& target) {
  // A bare name such as "a.txt" has no parent path, so the current directory is synced instead.
  const std::filesystem::path dir =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

std::unexpected<Error> os_fail(int err) {
  return std::unexpected<Error>(Error{util::os_error_text(err), ErrorKind::Os, err});
}

Result<void> read_up_to(int fd, uint64_t max_bytes, std::string& out) {
  char buf[65536];
  while (out.size() < max_bytes) {
    // The cap counts what out already held: with max_bytes 100000 and 65536 bytes present, want is
    // 34464.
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
