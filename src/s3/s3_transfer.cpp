// Direct upload and download of one file. Both stream: memory stays bounded by curl's buffers
// whatever the size, and a download only replaces the local file once the whole body is in.
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "platform/file_stream.h"
#include "s3/s3.h"
#include "util/text.h"

namespace zorvyn::s3 {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

Result<std::string> s3_upload_file(const S3ConnectionArgs& conn, std::string_view local_path,
                                   std::string_view remote_dest_dir,
                                   const std::optional<std::string>& dest_name) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  std::string name;
  if (dest_name) name = trim_unicode_space(*dest_name);
  // "/" would put the object under another prefix than the chosen folder.
  if (auto bad = util::check_entry_name(name); !bad) return std::unexpected(bad.error());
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
  auto file = platform::FileReader::open(path);
  if (!file) return fail("read local file: ", file.error());
  const BodyReader reader = [&file](uint64_t offset, char* buf, size_t len) -> Result<size_t> {
    auto n = file->read_at(offset, buf, len);
    if (!n) return fail("read local file: ", n.error());
    return n;
  };
  auto status = (*bucket)->put_object_stream(key, file->size(), reader, s3_content_type(key));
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
  auto part = platform::AtomicFileWriter::create(dest);
  if (!part) return fail("create file: ", part.error());
  const BodyWriter writer = [&part](std::string_view piece) -> Result<void> {
    auto w = part->write(piece);
    if (!w) return fail("failed to write the local file: ", w.error());
    return {};
  };
  auto status = (*bucket)->get_object_to(key, writer);
  if (!status) return fail("S3 download failed: ", status.error());
  if (*status != 200) return fail(fmt::format("S3 download returned HTTP {}", *status));
  if (auto done = part->commit(); !done) return fail("S3 download failed: ", done.error());
  return local_dest;
}

}  // namespace zorvyn::s3
