// Direct upload and download of one file. Both stream: memory stays bounded by curl's buffers
// whatever the size, and a download only replaces the local file once the whole body is in.
#include <cerrno>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "s3/s3.h"
#include "util/text.h"

namespace zorvyn::s3 {
namespace {

namespace fs = std::filesystem;

class Fd final {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Final component by POSIX rules: "/" separates, empty and "." components are skipped, and ".."
// or no component at all leaves nothing to name the object after.
std::optional<std::string> final_component(std::string_view path) {
  std::string_view last;
  for (size_t i = 0; i <= path.size();) {
    const size_t j = std::min(path.find('/', i), path.size());
    const std::string_view piece = path.substr(i, j - i);
    if (!piece.empty() && piece != ".") last = piece;
    i = j + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return util::utf8_lossy(last);
}

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("failed to write the local file: " + util::os_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> s3_upload_file(const S3ConnectionArgs& conn, std::string_view local_path,
                                   std::string_view remote_dest_dir,
                                   const std::optional<std::string>& dest_name) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  std::string name;
  if (dest_name) name = trim_unicode_space(*dest_name);
  if (name.empty()) {
    auto last = final_component(local_path);
    if (!last) return fail("invalid local path");
    name = std::move(*last);
  }
  std::string key = s3_key_from_path(remote_dest_dir, conn.bucket);
  while (key.ends_with('/')) key.pop_back();
  key = key.empty() ? name : key + "/" + name;

  const fs::path path{std::string(local_path)};
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail("stat local failed: " + util::os_error_text(ec.value()));
  if (!fs::is_regular_file(st)) return fail("only file uploads are supported for S3");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("read local file: " + util::os_error_text(errno));
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return fail("read local file: " + util::os_error_text(ec.value()));

  const BodyReader reader = [&fd](uint64_t offset, char* buf, size_t len) -> Result<size_t> {
    while (true) {
      const ssize_t n = ::pread(fd.get(), buf, len, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fail("read local file: " + util::os_error_text(errno));
    }
  };
  auto status = (*bucket)->put_object_stream(key, size, reader, s3_content_type(key));
  if (!status) return fail("S3 upload failed: ", status.error());
  if (*status != 200) return fail(fmt::format("S3 upload returned HTTP {}", *status));
  return "s3://" + conn.bucket + "/" + key;
}

Result<std::string> s3_download_file_blocking(const S3ConnectionArgs& conn, std::string_view remote_path,
                                              const std::string& local_dest) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  const std::string key = s3_key_from_path(remote_path, conn.bucket);
  const fs::path dest{local_dest};
  std::error_code ec;
  if (dest.has_parent_path()) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail("failed to create local dir: " + util::os_error_text(ec.value()));
  }
  if (local_dest.empty()) return fail("create file: " + util::os_error_text(ENOENT));
  if (fs::is_directory(dest, ec)) return fail("create file: " + util::os_error_text(EISDIR));

  // The body lands in a part file beside the target: a refusal or a broken transfer never
  // touches an existing file, and the target only ever holds a complete object.
  const fs::path part{local_dest + ".part-" + random_suffix()};
  Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail("create file: " + util::os_error_text(errno));
  struct PartGuard {
    const fs::path& p;
    bool keep = false;
    ~PartGuard() {
      std::error_code ignored;
      if (!keep) fs::remove(p, ignored);
    }
  } guard{part};

  const BodyWriter writer = [&fd](std::string_view piece) { return write_all(fd.get(), piece); };
  auto status = (*bucket)->get_object_to(key, writer);
  if (!status) return fail("S3 download failed: ", status.error());
  if (*status != 200) return fail(fmt::format("S3 download returned HTTP {}", *status));

  // An existing file keeps its mode.
  const fs::file_status old = fs::status(dest, ec);
  if (!ec && fs::exists(old)) fs::permissions(part, old.permissions(), ec);
  if (::fsync(fd.get()) != 0) return fail("S3 download failed: " + util::os_error_text(errno));
  if (::close(fd.release()) != 0) return fail("S3 download failed: " + util::os_error_text(errno));
  fs::rename(part, dest, ec);
  if (ec) return fail("create file: " + util::os_error_text(ec.value()));
  guard.keep = true;
  return local_dest;
}

}  // namespace zorvyn::s3
