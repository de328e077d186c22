#pragma once
// Streaming counterparts of write_file_atomic and read_file, for bodies too large to hold in
// memory (downloads, uploads). Errors read "{strerror} (os error N)".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/write_back.h"
#include "util/result.h"

namespace zorvyn::platform {

// The most one write() hands the file system. The page cache sizes a new folio after the write
// that fills it: a 1 MiB write asks for 1 MiB of contiguous memory, and where the page cache has
// fragmented memory that allocation stalls in compaction (a 1 GiB download in 1 MiB writes spent
// about twice the system time of one in 64 KiB writes, with hundreds of compaction stalls).
inline constexpr size_t kFileWritePiece = 64u << 10;

// Writes into a part file beside the target (an owned temporary, platform/owned_temp.h, created
// exclusively; abandoned ones of a killed program in that folder are removed first);
// commit() flushes it to disk and renames it over the target, which keeps its mode if it existed.
// Dropped without commit, the part file is removed and the target is untouched. Written data goes
// to the disk while more arrives (WriteBack), so commit's fsync has little left to do.
class AtomicFileWriter final {
 public:
  static Result<AtomicFileWriter> create(const std::filesystem::path& target);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept
      : target_(std::move(other.target_)),
        part_(std::exchange(other.part_, {})),
        fd_(std::move(other.fd_)),
        written_(other.written_),
        write_back_(other.write_back_),
        committed_(other.committed_) {}
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Result<void> write(std::string_view bytes);
  Result<void> commit();

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path part, UniqueFd fd)
      : target_(std::move(target)), part_(std::move(part)), fd_(std::move(fd)), write_back_(fd_.get()) {}
  std::filesystem::path target_;
  std::filesystem::path part_;
  UniqueFd fd_;
  uint64_t written_ = 0;
  WriteBack write_back_;
  bool committed_ = false;
};

// A regular file opened for reading at any offset (so a resend can start over).
class FileReader final {
 public:
  static Result<FileReader> open(const std::filesystem::path& path);
  uint64_t size() const { return size_; }
  // Reads up to `len` bytes at `offset`; 0 at the end of the file.
  Result<size_t> read_at(uint64_t offset, char* buf, size_t len) const;

 private:
  FileReader(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  uint64_t size_;
};

}  // namespace zorvyn::platform
