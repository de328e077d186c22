#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/unique_fd.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;

std::unexpected<Error> os_fail(int err) { return fail(util::os_error_text(err)); }

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options) {
  static std::atomic<unsigned> counter{0};
  mode_t mode = options.new_file_mode;
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path tmp = target;
  if (options.temp_name.empty())
    tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  else
    tmp.replace_filename(options.temp_name);

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return os_fail(errno);
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return os_fail(err);
  };
  // O_CREAT applies the umask; set the intended mode explicitly.
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(errno);

  // Make the rename itself durable.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zorvyn::platform
