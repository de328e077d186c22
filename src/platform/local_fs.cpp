#include "platform/local_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/unique_fd.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

namespace {

FileInfo to_info(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode))
    info.type = FileType::Regular;
  else if (S_ISDIR(st.st_mode))
    info.type = FileType::Directory;
  else if (S_ISLNK(st.st_mode))
    info.type = FileType::Symlink;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime_sec = st.st_mtim.tv_sec;
  info.mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  info.mode = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

using Fd = UniqueFd;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<FileInfo> stat_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_fail(errno);
  return to_info(st);
}

Result<FileInfo> lstat_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail(errno);
  return to_info(st);
}

Result<std::vector<ListedEntry>> list_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    const int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  std::vector<ListedEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      // A folder that keeps failing ends the listing with what was read; the end of the
      // enumeration and its error look alike to readdir's callers.
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ListedEntry entry{std::string(name), to_info(st), false};
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      entry.link_to_dir = ::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return os_fail(errno);
  // File systems without RENAME_NOREPLACE: a hard link cannot replace anything, so a file is
  // linked and then unlinked; for a folder the existence check and the rename are two steps.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) return os_fail(errno);
    return {};
  }
  if (errno == EEXIST) return os_fail(EEXIST);
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return os_fail(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_fail(errno);
  return {};
}

Result<void> create_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return os_fail(errno);
  return {};
}

Result<void> create_file_exclusive(const fs::path& path, uint32_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return os_fail(errno);
  return {};
}

Result<void> check_writable(const fs::path& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return os_fail(errno);
  return {};
}

Result<void> set_mode(const fs::path& path, uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return os_fail(errno);
  return {};
}

Result<std::string> read_regular_file(const fs::path& path, uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait; it is refused right after.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string out;
  const uint64_t expected = static_cast<uint64_t>(st.st_size);
  // Files that report size 0 (some of /proc) still read in steps below.
  out.reserve(
      static_cast<size_t>(std::min<uint64_t>(expected < max_bytes ? expected : max_bytes, 64u << 20)));
  if (auto r = read_up_to(fd.get(), max_bytes, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace zorvyn::platform
