#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;

enum class Method { CopyFileRange, Sendfile, ReadWrite };

// True when the kernel refuses the call for this pair of files (not an I/O error), so the next
// method is worth trying.
bool unsupported(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Moves up to `want` bytes; answers the count (0 at the end of the source) or -1 with errno.
ssize_t copy_chunk(Method& method, int in, int out, size_t want, std::vector<char>& buf, uint64_t done) {
  for (;;) {
    switch (method) {
      case Method::CopyFileRange: {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        // Some file systems refuse only on the first call; those with nothing copied yet fall back.
        if (n < 0 && unsupported(errno) && done == 0) {
          method = Method::Sendfile;
          continue;
        }
        return n;
      }
      case Method::Sendfile: {
        const ssize_t n = ::sendfile(out, in, nullptr, want);
        if (n < 0 && unsupported(errno) && done == 0) {
          method = Method::ReadWrite;
          continue;
        }
        return n;
      }
      case Method::ReadWrite: {
        if (buf.empty()) buf.resize(1u << 20);
        const ssize_t n = ::read(in, buf.data(), std::min(want, buf.size()));
        if (n <= 0) return n;
        size_t off = 0;
        while (off < static_cast<size_t>(n)) {
          const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n) - off);
          if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
          }
          off += static_cast<size_t>(w);
        }
        return n;
      }
    }
  }
}

}  // namespace

Result<uint64_t> copy_file(const fs::path& source, const fs::path& target, const CopyOptions& options) {
  static std::atomic<unsigned> counter{0};
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) return os_fail(errno);
  struct stat src {};
  if (::fstat(in.get(), &src) != 0) return os_fail(errno);
  if (!S_ISREG(src.st_mode)) return fail("not a regular file");
  struct stat dst {};
  if (::stat(target.c_str(), &dst) == 0) {
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
      return fail("source and destination are the same file");
    if (S_ISDIR(dst.st_mode)) return os_fail(EISDIR);
    // The rename below asks only the folder; a target its owner made read-only is not replaced.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_fail(errno);
  }

  fs::path tmp = target;
  tmp.replace_filename("." + target.filename().string() + ".zorvyn-part-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++));
  const mode_t mode = src.st_mode & 0777;
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (out.get() < 0) return os_fail(errno);
  auto abandon = [&](int err) -> std::unexpected<Error> {
    ::unlink(tmp.c_str());
    return err ? os_fail(err) : fail(ErrorKind::Cancelled, "CANCELLED");
  };

  Method method = Method::CopyFileRange;
  std::vector<char> buf;
  uint64_t done = 0;
  const size_t chunk = static_cast<size_t>(options.chunk_bytes ? options.chunk_bytes : 8u << 20);
  for (;;) {
    const ssize_t n = copy_chunk(method, in.get(), out.get(), chunk, buf, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    if (options.on_progress && !options.on_progress(done)) return abandon(0);
  }
  // O_CREAT applies the umask; the copy carries the source's own bits, as a file manager's does.
  if (::fchmod(out.get(), mode) != 0) return abandon(errno);
  const timespec times[2] = {src.st_atim, src.st_mtim};
  ::futimens(out.get(), times);  // a time that cannot be kept does not fail the copy
  if (::close(out.release()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(errno);
  return done;
}

}  // namespace zorvyn::platform
