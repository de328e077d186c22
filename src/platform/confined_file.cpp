/*
 * Opens a relative path below a folder without following links in it, then reads the file under a
 * size limit. read_file_beneath lets openat2 enforce the confinement in one call and turns to
 * open_by_walk when that call is refused. Both routes yield a descriptor or an errno, which
 * open_error maps to a result kind. Type and size are checked on the open descriptor before the
 * read.
 */
#include "platform/confined_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace zorvyn::platform {
namespace {

using Fd = UniqueFd;

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

ConfinedRead of_kind(ConfinedRead::Kind k, int err = 0) {
  ConfinedRead r;
  r.kind = k;
  r.error = err;
  return r;
}

ConfinedRead open_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:  // a socket
      return of_kind(ConfinedRead::Kind::Absent);
    case ELOOP:
      return of_kind(ConfinedRead::Kind::Symlink);
    // openat2 gives EXDEV when the path escapes the root; the walk sets the same code for "..".
    case EXDEV:
      return of_kind(ConfinedRead::Kind::Outside);
    default:
      return of_kind(ConfinedRead::Kind::Error, err);
  }
}

// For kernels (or sandboxes) without openat2: one component at a time, none followed.
int open_by_walk(int dirfd, std::string_view relative, int& err) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty and "." parts are dropped, so "a//b/./c" yields a, b, c. A trailing slash adds one empty
  // part, dropped too.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") {
      err = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) {
    err = ENOENT;
    return -1;
  }
  // The loop replaces dir at each step, so it starts from a duplicate and leaves the caller's
  // descriptor alone.
  Fd dir(::fcntl(dirfd, F_DUPFD_CLOEXEC, 3));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    struct stat st {};
    // Checking first lets a link be reported as ELOOP; opening one with O_DIRECTORY and O_NOFOLLOW
    // gives ENOTDIR, which would read as Absent. O_NOFOLLOW still refuses a link swapped in after
    // this check.
    if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      err = ELOOP;
      return -1;
    }
    const bool last = i + 1 == parts.size();
    const int fd = ::openat(dir.get(), parts[i].c_str(),
                            last ? kFileFlags : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd < 0) {
      err = errno;
      return -1;
    }
    if (last) return fd;
    dir = Fd(fd);
  }
  return -1;
}

}  // namespace

ConfinedRead read_file_beneath(const std::string& folder, const std::string& relative,
                               std::size_t max_bytes) {
  // c_str() would end at the NUL and name a different file.
  if (relative.find('\0') != std::string::npos) return of_kind(ConfinedRead::Kind::Absent);
  if (!relative.empty() && relative.front() == '/') return of_kind(ConfinedRead::Kind::Outside);
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return of_kind(ConfinedRead::Kind::Error, errno);

  open_how how{};
  how.flags = kFileFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how));
  int err = fd < 0 ? errno : 0;
  // ENOSYS means the call does not exist, EPERM can come from a sandbox filter, and E2BIG means
  // the kernel does not know this structure size.
  if (fd < 0 && (err == ENOSYS || err == EPERM || err == E2BIG)) fd = open_by_walk(root.get(), relative, err);
  if (fd < 0) return open_error(err);
  Fd file(fd);

  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return of_kind(ConfinedRead::Kind::Error, errno);
  if (!S_ISREG(st.st_mode)) return of_kind(ConfinedRead::Kind::Absent);
  ConfinedRead r;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    r.kind = ConfinedRead::Kind::TooLarge;
    r.size = static_cast<std::uint64_t>(st.st_size);
    return r;
  }
  // Read at most one byte past the limit: a file that grew since fstat is still refused.
  r.bytes.resize(max_bytes + 1);
  std::size_t got = 0;
  while (got < r.bytes.size()) {
    const ssize_t n = ::read(file.get(), r.bytes.data() + got, r.bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return of_kind(ConfinedRead::Kind::Error, errno);
    }
    got += static_cast<std::size_t>(n);
  }
  // With max_bytes 10 the buffer holds 11, so got reaches 11 for a longer file, and size then
  // reports 11, not the full length.
  if (got > max_bytes) {
    r.kind = ConfinedRead::Kind::TooLarge;
    r.size = got;
    r.bytes.clear();
    return r;
  }
  r.bytes.resize(got);
  r.size = got;
  r.kind = ConfinedRead::Kind::File;
  return r;
}

}  // namespace zorvyn::platform
