/*
 * Appends to, reads, trims, rewrites and removes single files by path, through raw descriptors
 * that are opened and closed within one call. No state stays behind between calls; what links them
 * is the FileIdentity built by identity_of, so a caller can compare the one from an append, a read
 * or a trim with a later one from file_identity. Appending and rewriting share write_fully, and
 * replace_with_tail falls back on it when the kernel cannot copy. Error numbers are taken before
 * any close or unlink, which may overwrite errno.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace {

// Seconds are widened to 64 bits before the multiplication, then joined with the nanoseconds: 2 s
// and 5 ns become 2,000,000,005.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// write may take fewer bytes than offered: if 6 of 10 are taken, off is 6 and the next call passes
// the last 4. Empty input makes no call and succeeds. After an error, the bytes already written
// stay in the file.
Result<void> write_fully(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<FileIdentity> append_private_file(const std::filesystem::path& path, std::string_view bytes,
                                         bool* open_failed) {
  // Cleared first, so a later write or fstat failure leaves it false.
  if (open_failed) *open_failed = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (open_failed) *open_failed = true;
    return os_fail(errno);
  }
  // A regular file takes an O_APPEND write of a line whole; the loop only matters for a full disk.
  auto written = write_fully(fd, bytes);
  // Asks the descriptor, not the path, so the answer describes the file just written even if the
  // path was renamed meanwhile.
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  const int stat_err = errno;
  ::close(fd);
  if (!written) return std::unexpected(written.error());
  if (!stat_ok) return os_fail(stat_err);
  return identity_of(st);
}

Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is a successful answer holding an empty optional; other errors are failures.
    if (errno == ENOENT) return std::optional<FileIdentity>{};
    return os_fail(errno);
  }
  return std::optional<FileIdentity>{identity_of(st)};
}

Result<FileTail> read_file_from(const std::filesystem::path& path, std::uint64_t offset,
                                std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  FileTail out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  // Taken before the bytes, and its size bounds the read: what is appended meanwhile is left for a
  // later call.
  out.identity = identity_of(st);
  // The comparison keeps the unsigned subtraction from wrapping. Size 100, offset 30 and max_bytes
  // 50 give min(70, 50) = 50; an offset at or past the end leaves bytes empty.
  if (static_cast<std::uint64_t>(st.st_size) > offset)
    out.bytes.resize(
        static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(st.st_size) - offset, max_bytes)));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n =
        ::pread(fd, out.bytes.data() + got, out.bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_fail(err);
    }
    if (n == 0) break;  // shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero bytes that resize put in but no read filled.
  out.bytes.resize(got);
  ::close(fd);
  return out;
}

Result<FileIdentity> replace_with_tail(const std::filesystem::path& path, std::uint64_t offset,
                                       const std::string& temp_name) {
  const int src = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (src < 0) return os_fail(errno);
  struct stat st {};
  if (::fstat(src, &st) != 0) {
    const int err = errno;
    ::close(src);
    return os_fail(err);
  }
  // Same folder, because rename cannot cross file systems.
  const std::filesystem::path tmp = path.parent_path() / temp_name;
  const mode_t mode = st.st_mode & 07777;
  const int dst = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (dst < 0) {
    const int err = errno;
    ::close(src);
    return os_fail(err);
  }
  // The error is passed by value, so errno is read before the closes and the unlink. Use it only
  // while both descriptors are open.
  auto abandon = [&](int err) {
    ::close(src);
    ::close(dst);
    ::unlink(tmp.c_str());
    return os_fail(err);
  };
  // The mode given to open is reduced by the umask and ignored for a temporary file that already
  // exists.
  if (::fchmod(dst, mode) != 0) return abandon(errno);
  off64_t in = static_cast<off64_t>(offset);
  const off64_t end = st.st_size;
  bool kernel_copy = true;
  std::string buf;
  while (in < end) {
    if (kernel_copy) {
      // The call advances `in` itself and moves the file offset of dst, so the memory copy below
      // can take over exactly where it stopped.
      const ssize_t n = ::copy_file_range(src, &in, dst, nullptr, static_cast<size_t>(end - in), 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return abandon(errno);
      kernel_copy = false;  // e.g. a file system without it: copy through memory
      buf.resize(1 << 16);
    }
    const ssize_t n = ::pread(src, buf.data(), buf.size(), in);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) break;
    if (auto w = write_fully(dst, std::string_view(buf.data(), static_cast<size_t>(n))); !w) {
      ::unlink(tmp.c_str());
      ::close(src);
      ::close(dst);
      return std::unexpected(w.error());
    }
    in += n;
  }
  // Must follow the last write, so that size and mtime are final, and precede the close.
  struct stat out {};
  if (::fstat(dst, &out) != 0) return abandon(errno);
  ::close(src);
  // Some file systems report a failed write only at close; checking it keeps a bad copy from being
  // renamed over the file.
  if (::close(dst) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_fail(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_fail(err);
  }
  // rename keeps the inode and mtime of the copy, so its identity is the log's now.
  return identity_of(out);
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_fail(errno);
  Result<void> result;
  // Set before writing, so an existing file with a wider mode is narrowed before the new bytes are
  // in it.
  if (::fchmod(fd, 0600) != 0) result = os_fail(errno);
  if (result) result = write_fully(fd, bytes);
  // The descriptor is closed on success and failure alike, but the first error is the one
  // reported.
  if (::close(fd) != 0 && result) result = os_fail(errno);
  return result;
}

Result<void> remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

}  // namespace zorvyn::platform
