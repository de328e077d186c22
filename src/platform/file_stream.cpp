/*
 * Streams large bodies to and from disk in bounded steps. A writer goes from create through any
 * number of writes to one commit, which puts the part file in the target's place; a reader keeps
 * one descriptor and takes the offset with each call.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/owned_temp.h"
#include "platform/unique_fd.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

Result<AtomicFileWriter> AtomicFileWriter::create(const fs::path& target) {
  remove_abandoned_temps_beside(target);
  fs::path part = owned_temp_path(target, TempKind::Part);
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return os_fail(errno);
  hold_owned_temp(fd.get());
  return AtomicFileWriter(target, std::move(part), std::move(fd));
}

AtomicFileWriter::~AtomicFileWriter() {
  // A moved-from writer has an empty part_, so only the object that now owns the part file removes
  // it.
  if (!committed_ && !part_.empty()) ::unlink(part_.c_str());
}

Result<void> AtomicFileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kFileWritePiece);
    if (const int err = write_all(fd_.get(), piece); err != 0) return os_fail(err);
    bytes.remove_prefix(piece.size());
    written_ += piece.size();
  }
  write_back_.wrote(written_);
  return {};
}

Result<void> AtomicFileWriter::commit() {
  struct stat st {};
  // Copies the mode of an existing target, say 0640, before the rename; a new target keeps what
  // 0666 and the umask gave.
  if (::stat(target_.c_str(), &st) == 0 && ::fchmod(fd_.get(), st.st_mode & 07777) != 0)
    return os_fail(errno);
  if (::fsync(fd_.get()) != 0) return os_fail(errno);
  // Renamed while still open and locked, so no cleaner takes it for abandoned on the way; after
  // the fsync a failing close loses nothing.
  if (::rename(part_.c_str(), target_.c_str()) != 0) return os_fail(errno);
  fd_.reset();
  // Set only after the rename, so a commit that failed earlier still has its part file removed by
  // the destructor.
  committed_ = true;
  sync_parent_dir(target_);
  return {};
}

Result<FileReader> FileReader::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  return FileReader(std::move(fd), static_cast<uint64_t>(st.st_size));
}

Result<size_t> FileReader::read_at(uint64_t offset, char* buf, size_t len) const {
  while (true) {
    // pread leaves the file position alone, so reads at different offsets do not disturb each
    // other. It may return fewer than len bytes.
    const ssize_t n = ::pread(fd_.get(), buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_fail(errno);
  }
}

}  // namespace zorvyn::platform
