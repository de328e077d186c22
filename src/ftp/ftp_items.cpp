/*
 * Turns a caller's remote path into a CWD to the parent folder followed by commands on the bare
 * name. Texts are trimmed and checked for refused characters first; the network steps then run in
 * a lambda given to with_ftp_session, so such a text fails before any session is looked up. File
 * content moves through callbacks: RETR pushes blocks into a sink, and STOR pulls them from a
 * source that answers 0 at the end. Folder deletion is the exception to the CWD pattern, as it
 * goes to the recursive walk in the session code.
 */
#include "ftp/ftp_items.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "ftp/ftp_listing.h"
#include "ftp/ftp_session.h"
#include "platform/file_stream.h"
#include "platform/local_fs.h"
#include "transfer/local_paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::ftp {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// A bare name such as "a.txt" has no parent part, so it is taken as lying in "/".
std::string parent_or_root(std::string_view path) { return ftp_parent_path(path).value_or("/"); }

// The part after the last "/" once trailing "/" are gone; none when that is empty, "." or "..".
std::optional<std::string> item_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." stand for the folder itself and its parent, so a delete or rename sent with one
  // would aim at something other than an entry of the current folder.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::unexpected<Error> cwd_failed(std::string_view folder, const Error& e) {
  return fail(fmt::format("cwd to {} failed: ", folder), e);
}

// The empty default lets a caller with one text leave out the second.
bool safe(std::string_view a, std::string_view b = {}) {
  return is_safe_command_text(a) && is_safe_command_text(b);
}

}  // namespace

// For remote "/pub/a.txt" and no dest_name this prepares "a.txt" in the local folder, sends CWD
// "/pub" and RETR "a.txt", then commits. All local preparation comes before the first FTP command,
// so a bad local folder or target fails without moving the session's current folder.
Result<std::string> ftp_download_file(std::string_view ftp_id, std::string_view remote_path,
                                      std::string_view local_dest_dir,
                                      const std::optional<std::string>& dest_name) {
  const std::string remote = trimmed(remote_path);
  if (!safe(remote)) return fail("invalid remote path: " + remote);
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<std::string> {
    const std::string parent = parent_or_root(remote);
    std::string wanted;
    if (dest_name) {
      auto checked = transfer::prepare_local_name(*dest_name);
      if (!checked) return std::unexpected(checked.error());
      wanted = std::move(*checked);
    }
    // An empty prepared name falls back to the last part of the remote path.
    std::optional<std::string> local_name = wanted.empty() ? item_name(remote) : std::optional(wanted);
    if (!local_name) return fail("invalid remote path");

    auto folder = transfer::prepare_local_path(local_dest_dir);
    if (!folder) return fail("create local dir: ", folder.error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // A folder that already exists leaves ec clear, so only a real failure stops here.
    if (ec) return fail("create local dir: " + util::os_error_text(ec.value()));
    const fs::path target = *folder / *local_name;
    auto file = platform::AtomicFileWriter::create(target);
    if (!file) return fail("create local file: ", file.error());

    if (auto c = stream.cwd(parent); !c) return cwd_failed(parent, c.error());
    // Needed although local_name was checked above: with a dest_name given, a remote path of "/"
    // gets past that check but still has no name to retrieve.
    auto name = item_name(remote);
    if (!name) return fail("invalid remote path: " + remote);
    // Blocks go to the writer as they arrive, so the file is never held in memory whole.
    auto got = stream.retr(
        *name, [&](std::string_view bytes) { return file->write(bytes); }, kDownloadBlockBytes);
    if (!got) return fail("FTP download failed: ", got.error());
    // Commit comes only after RETR has reported success; every earlier return drops the writer
    // uncommitted.
    if (auto done = file->commit(); !done) return fail("FTP download failed: ", done.error());
    return transfer::display_path(target);
  });
}

// The remote name is dest_name when that is not blank, otherwise the last part of the local path.
// A local "/tmp/a.txt" sent to "/pub" sends CWD "/pub" and STOR "a.txt", and answers "/pub/a.txt".
Result<std::string> ftp_upload_file(std::string_view ftp_id, std::string_view local_path,
                                    std::string_view remote_dest_dir,
                                    const std::optional<std::string>& dest_name) {
  auto local = transfer::prepare_local_path(local_path);
  if (!local) return fail("stat local: ", local.error());
  // An absent dest_name becomes an empty string, which further down means "use the local file's
  // own name".
  const std::string wanted = dest_name ? trimmed(*dest_name) : std::string();
  if (auto bad = util::check_entry_name(wanted); !bad) return std::unexpected(bad.error());
  const std::string folder = trimmed(remote_dest_dir);
  if (!safe(folder)) return fail("invalid remote path: " + folder);
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<std::string> {
    auto info = platform::stat_path(*local);
    if (!info) return fail("stat local: ", info.error());
    if (info->type != platform::FileType::Regular) return fail("only file uploads are supported for FTP");
    std::string name = wanted;
    if (name.empty()) {
      auto last = transfer::last_component(local->string());
      if (!last) return fail("invalid local path");
      name = *last;
    }
    // A local file name may hold a line end, which would end the STOR line early.
    if (!safe(name)) return fail("invalid remote path: " + name);

    // An empty folder is sent as "/". The answer can still be joined from the empty text, since
    // ftp_join_path gives "/name" for both.
    const std::string sent = folder.empty() ? std::string("/") : folder;
    if (auto c = stream.cwd(sent); !c) return cwd_failed(sent, c.error());
    // Opened before STOR is sent, so a local file that cannot be opened leaves a remote file of
    // that name untouched.
    auto reader = platform::FileReader::open(*local);
    if (!reader) return fail("open local: ", reader.error());
    // The source keeps its own position and moves it only by what was really read. A 10000-byte
    // file read through a 4096-byte buffer is taken at offsets 0, 4096 and 8192, and the read at
    // 10000 finds nothing more.
    uint64_t offset = 0;
    auto put = stream.stor(name, [&](char* buf, size_t len) -> Result<size_t> {
      auto n = reader->read_at(offset, buf, len);
      if (n) offset += *n;
      return n;
    });
    if (!put) return fail("FTP upload failed: ", put.error());
    return ftp_join_path(folder, name);
  });
}

Result<void> ftp_delete_item(std::string_view ftp_id, std::string_view path, bool is_dir) {
  const std::string p = trimmed(path);
  if (!safe(p)) return fail("invalid path: " + p);
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<void> {
    // The walk does its own CWD and needs the whole path, so it branches off before the path is
    // split into parent and name.
    if (is_dir) return ftp_delete_dir_recursive(stream, p);
    const std::string parent = parent_or_root(p);
    auto name = item_name(p);
    if (!name) return fail("invalid path: " + p);
    if (auto c = stream.cwd(parent); !c) return cwd_failed(parent, c.error());
    if (auto d = stream.dele(*name); !d) return fail(fmt::format("delete {} failed: ", p), d.error());
    return {};
  });
}

// The item stays in its folder: renaming "/a/b.txt" to "c.txt" sends CWD "/a", renames the bare
// names there and answers "/a/c.txt".
Result<std::string> ftp_rename_item(std::string_view ftp_id, std::string_view path,
                                    std::string_view new_name) {
  const std::string p = trimmed(path);
  const std::string n = trimmed(new_name);
  // Tested after trimming, so a name of nothing but white space is refused here too.
  if (n.empty()) return fail("new name cannot be empty");
  if (auto bad = util::check_entry_name(n); !bad) return std::unexpected(bad.error());
  if (!safe(p)) return fail("invalid path: " + p);
  if (!safe(n)) return fail("invalid path: " + n);
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<std::string> {
    const std::string parent = parent_or_root(p);
    if (auto c = stream.cwd(parent); !c) return cwd_failed(parent, c.error());
    auto old_name = item_name(p);
    if (!old_name) return fail("invalid path: " + p);
    if (auto r = stream.rename(*old_name, n); !r)
      return fail(fmt::format("rename {} failed: ", p), r.error());
    return ftp_join_path(parent, n);
  });
}

namespace {

// The frame of the two create commands: trimmed folder and name, CWD the folder ("/" when
// empty), then `make` with the bare name; answers the joined path.
Result<std::string> create_in_folder(
    std::string_view ftp_id, std::string_view parent_path, std::string_view name,
    const std::function<Result<void>(FtpStream&, const std::string&, const std::string&)>& make) {
  const std::string folder = trimmed(parent_path);
  const std::string n = trimmed(name);
  if (auto bad = util::check_entry_name(n); !bad) return std::unexpected(bad.error());
  // Both texts are checked before the session is touched; the joined path is built only for the
  // message.
  if (!safe(folder, n)) return fail("invalid path: " + ftp_join_path(folder, n));
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<std::string> {
    const std::string sent = folder.empty() ? std::string("/") : folder;
    if (auto c = stream.cwd(sent); !c) return cwd_failed(sent, c.error());
    // When `make` runs, the folder is already the current one, so it must use the bare name. It
    // gets the folder only for its messages.
    if (auto made = make(stream, folder, n); !made) return std::unexpected(made.error());
    return ftp_join_path(folder, n);
  });
}

}  // namespace

Result<std::string> ftp_create_dir(std::string_view ftp_id, std::string_view parent_path,
                                   std::string_view name) {
  return create_in_folder(ftp_id, parent_path, name,
                          [](FtpStream& stream, const std::string&, const std::string& n) {
                            if (auto m = stream.mkd(n); !m)
                              return Result<void>(fail(fmt::format("mkdir {} failed: ", n), m.error()));
                            return Result<void>{};
                          });
}

Result<std::string> ftp_create_file(std::string_view ftp_id, std::string_view parent_path,
                                    std::string_view name) {
  return create_in_folder(
      ftp_id, parent_path, name,
      [](FtpStream& stream, const std::string& folder, const std::string& n) -> Result<void> {
        // STOR of nothing would empty a file of that name: a size answered means the name exists.
        if (!n.empty() && stream.size(n))
          return fail(fmt::format("create {} in {} failed: file exists", n, folder));
        // A source that answers 0 on its first call sends no data, which leaves a new file of
        // length zero.
        auto put = stream.stor(n, [](char*, size_t) -> Result<size_t> { return 0; });
        if (!put) return fail(fmt::format("create {} in {} failed: ", n, folder), put.error());
        return {};
      });
}

// The size limit is applied twice, first to the size the server reports and then to the bytes that
// arrive. Text is returned only when the whole file is within the limit and valid UTF-8.
Result<std::string> ftp_read_text_file(std::string_view ftp_id, std::string_view path) {
  const std::string p = trimmed(path);
  if (!safe(p)) return fail("invalid path: " + p);
  // Whole megabytes, rounded down: 3,500,000 bytes is reported as 3 MB.
  const auto too_large = [](uint64_t bytes) {
    return fail(fmt::format("File is too large to edit ({} MB). Limit is 2 MB.", bytes / (1u << 20)));
  };
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<std::string> {
    auto size = stream.size(p);
    if (!size) return fail(fmt::format("stat {} failed: ", p), size.error());
    // Stops before any data is transferred. Exactly kFtpEditorMaxBytes still passes, here and in
    // the sink below.
    if (*size > kFtpEditorMaxBytes) return too_large(*size);
    const std::string parent = parent_or_root(p);
    auto name = item_name(p);
    if (!name) return fail("invalid path: " + p);
    if (auto c = stream.cwd(parent); !c) return cwd_failed(parent, c.error());
    // The size was the server's word; the data itself is bounded too, in case the file grew.
    std::string content;
    // Tells this function's own stop from a transfer error, since both end RETR with a failure.
    bool over = false;
    auto got = stream.retr(*name, [&](std::string_view bytes) -> Result<void> {
      content.append(bytes);
      if (content.size() > kFtpEditorMaxBytes) {
        over = true;
        return fail("too large");
      }
      return {};
    });
    // Has to come before the test of `got`, or the stop would be reported as a read error. The
    // size given is what had arrived by then, not the full length of the file.
    if (over) return too_large(content.size());
    if (!got) return fail(fmt::format("read {} failed: ", p), got.error());
    // Checked on the whole content rather than block by block, because a multi-byte character may
    // be split between two blocks.
    if (!util::is_valid_utf8(content))
      return fail(fmt::format("read {} failed: stream did not contain valid UTF-8", p));
    return content;
  });
}

// `content` is only viewed, not copied, so the caller's text must stay alive and unchanged until
// this returns.
Result<void> ftp_write_text_file(std::string_view ftp_id, std::string_view path, std::string_view content) {
  const std::string p = trimmed(path);
  if (!safe(p)) return fail("invalid path: " + p);
  return with_ftp_session(ftp_id, [&](FtpStream& stream) -> Result<void> {
    const std::string parent = parent_or_root(p);
    auto name = item_name(p);
    if (!name) return fail("invalid path: " + p);
    if (auto c = stream.cwd(parent); !c) return cwd_failed(parent, c.error());
    size_t offset = 0;
    auto put = stream.stor(*name, [&](char* buf, size_t len) -> Result<size_t> {
      // offset never passes content.size(), so the subtraction cannot wrap. Ten bytes through a
      // 4-byte buffer go as 4, 4 and 2, then 0 ends the upload; empty content answers 0 at once
      // and leaves an empty file.
      const size_t n = std::min(len, content.size() - offset);
      std::copy_n(content.data() + offset, n, buf);
      offset += n;
      return n;
    });
    if (!put) return fail(fmt::format("write {} failed: ", p), put.error());
    return {};
  });
}

}  // namespace zorvyn::ftp
