#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/unique_fd.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 2; ++i) {
    const unsigned v = rd();
    for (int k = 0; k < 8; ++k) out += hex[(v >> (4 * k)) & 0xF];
  }
  return out;
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::create(const fs::path& target) {
  fs::path part = target;
  part += ".part-" + random_suffix();
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return os_fail(errno);
  return AtomicFileWriter(target, std::move(part), std::move(fd));
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!committed_ && !part_.empty()) ::unlink(part_.c_str());
}

Result<void> AtomicFileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  write_back_.wrote(written_);
  return {};
}

Result<void> AtomicFileWriter::commit() {
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && ::fchmod(fd_.get(), st.st_mode & 07777) != 0)
    return os_fail(errno);
  if (::fsync(fd_.get()) != 0) return os_fail(errno);
  if (::close(fd_.release()) != 0) return os_fail(errno);
  if (::rename(part_.c_str(), target_.c_str()) != 0) return os_fail(errno);
  committed_ = true;
  const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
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
    const ssize_t n = ::pread(fd_.get(), buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_fail(errno);
  }
}

}  // namespace zorvyn::platform
