/*
 * Creates files without replacing, reads regular files under a size cap and lists folders,
 * directly on Linux system calls. A write fills a temporary beside the target and gives it the
 * final name in the last step, so a failure leaves the target as it was. A read opens first and
 * then checks the descriptor, so type and size belong to the very file being read.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/owned_temp.h"
#include "platform/unique_fd.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

Result<void> write_file_new(const fs::path& target, std::string_view bytes, unsigned mode) {
  remove_abandoned_temps_beside(target);
  const fs::path tmp = owned_temp_path(target, TempKind::Tmp);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return os_fail(errno);
  // Marks the temporary as in use before any byte is written, or another writer's clean-up could
  // take it for a leftover.
  hold_owned_temp(fd.get());
  // Takes the error by value: unlink may change errno, and the caller must see the first failure.
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return os_fail(err);
  };
  if (const int err = write_all(fd.get(), bytes); err != 0) return abandon(err);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Renamed while open and locked (see owned_temp.h); after the fsync a failing close loses nothing.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return abandon(errno);
  return {};
}

Result<ReadOutcome> read_regular_file(const fs::path& path, size_t max_bytes, std::string& out) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, which is an outcome here, not an
    // error.
    if (errno == ELOOP) return ReadOutcome::NotRegular;
    return os_fail(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return ReadOutcome::NotRegular;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return ReadOutcome::TooLarge;
  // The file may grow while we read: never take more than max_bytes + 1. A regular file that
  // delivered its whole stat size is done; probing for more would cost a read per file.
  const size_t expected = static_cast<size_t>(st.st_size);
  // Sized without zero-filling: every byte kept is written by read() below.
  // (libstdc++ 12 may pass the callback its grown capacity: the size asked for is returned.)
  const size_t first = std::min(expected + 1, max_bytes + 1);
  out.resize_and_overwrite(first, [first](char*, size_t) { return first; });
  size_t got = 0;
  for (;;) {
    // With size 10 and max_bytes 100 the buffer holds 11 bytes: a total of 10 stops here, while 11
    // shows that the file grew and reading goes on. A size of 0 proves nothing, so such a file is
    // read until read() returns 0.
    if (got == expected && expected > 0) break;
    if (got == out.size()) {
      if (out.size() > max_bytes) return ReadOutcome::TooLarge;
      // From size 0 with max_bytes 100 the buffer grows 1, 2, 4 up to 64, then 101; the extra byte
      // tells a file over the limit from one exactly at it.
      const size_t grown = std::min(out.size() * 2, max_bytes + 1);
      out.resize_and_overwrite(grown, [grown](char*, size_t) { return grown; });
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  if (got > max_bytes) return ReadOutcome::TooLarge;
  return ReadOutcome::Ok;
}

bool list_dir(const fs::path& dir, std::vector<DirEntry>& out) {
  out.clear();
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  // On success the stream owns dfd and closedir closes it; until then fstatat may still use it.
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    EntryKind kind;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      t = S_ISDIR(st.st_mode)   ? DT_DIR
          : S_ISLNK(st.st_mode) ? DT_LNK
          : S_ISREG(st.st_mode) ? DT_REG
                                : DT_FIFO;
    }
    switch (t) {
      case DT_DIR:
        kind = EntryKind::Directory;
        break;
      case DT_LNK:
        kind = EntryKind::Symlink;
        break;
      case DT_REG:
        kind = EntryKind::File;
        break;
      default:
        kind = EntryKind::Other;
        break;
    }
    out.push_back(DirEntry{n, kind});
  }
  ::closedir(d);
  return true;
}

std::optional<std::pair<uint64_t, uint64_t>> dir_identity(const fs::path& dir) {
  struct stat st {};
  // Follows links, so a link to a folder gives the identity of the folder itself.
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino};
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace zorvyn::platform
