// Running one queued job: argument checks, the destination name, the progress total, then the
// engine. The local and S3 engines live here; the SFTP ones in sftp_transfer.cpp.
//
// Files are written through a part file beside the target that replaces it only when complete:
// a failed or cancelled copy leaves no half-written target and never damages a file that was
// there. Folders already created and files already finished stay.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/file_stream.h"
#include "platform/local_fs.h"
#include "s3/s3.h"
#include "transfer/local_paths.h"
#include "transfer/transfer_internal.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;

namespace {

constexpr size_t kLocalChunk = 64u << 10;  // progress and cancellation granularity of local copies
constexpr std::string_view kOctetStream = "application/octet-stream";

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }
std::string shown(const fs::path& p) { return display_path(p); }

// Folders on the current walk (device, inode): a link back to an ancestor is not entered again.
using WalkStack = std::set<std::pair<uint64_t, uint64_t>>;

// The total must match what copy_tree will copy, so both follow links and skip the same folders.
// Types other than regular files and folders count 0 here. The first failure ends the sizing with
// that error.
Result<uint64_t> tree_size(const fs::path& path, WalkStack& walking) {
  auto info = platform::stat_path(path);
  if (!info) return fail(fmt::format("failed to stat {}: ", shown(path)), info.error());
  if (info->type == platform::FileType::Regular) return info->size;
  if (info->type != platform::FileType::Directory) return 0;
  const auto key = std::pair{info->device, info->inode};
  // The insert fails when this folder is already one of its own ancestors on the walk. With a link
  // a/b/up pointing back to a, the second visit to a adds 0 instead of recursing without end.
  if (!walking.insert(key).second) return 0;
  auto entries = platform::list_directory(path);
  if (!entries) return fail(fmt::format("failed to read directory {}: ", shown(path)), entries.error());
  uint64_t total = 0;
  for (const auto& e : *entries) {
    auto sub = tree_size(path / e.name, walking);
    if (!sub) return sub;
    total = add_sat(total, *sub);
  }
  // Taken out again on the way up, so the set holds just the folders between the root and here. A
  // folder reached through two sibling links is therefore counted twice, as copy_tree also copies
  // it twice. The error returns skip this step, but they end the whole walk.
  walking.erase(key);
  return total;
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error to create_directories, which is what lets a copy
  // merge into an existing tree. Only ec tells failure; the returned bool is not needed.
  fs::create_directories(dir, ec);
  if (ec)
    return fail(
        fmt::format("failed to create directory {}: {}", shown(dir), util::os_error_text(ec.value())));
  return {};
}

}  // namespace

Result<uint64_t> local_tree_size(const fs::path& path) {
  WalkStack walking;
  return tree_size(path, walking);
}

Result<void> copy_local_file_with_progress(const fs::path& source, const fs::path& target,
                                           JobProgress& progress) {
  // The source is opened before anything is created at the target, so an unreadable source leaves
  // no new folder behind.
  auto reader = platform::FileReader::open(source);
  if (!reader) return fail(fmt::format("failed to open {}: ", shown(source)), reader.error());
  if (target.has_parent_path())
    if (auto made = make_dirs(target.parent_path()); !made) return made;
  auto writer = platform::AtomicFileWriter::create(target);
  if (!writer) return fail(fmt::format("failed to create {}: ", shown(target)), writer.error());
  std::vector<char> buf(kLocalChunk);
  uint64_t offset = 0;
  while (true) {
    // Looked at before every read, the first included, so a cancellation takes effect within one
    // chunk and is seen for an empty file too. Returning here leaves the writer uncommitted, and
    // the target keeps its old content.
    if (progress.cancelled()) return cancelled_error();
    auto n = reader->read_at(offset, buf.data(), buf.size());
    if (!n) return fail(fmt::format("failed to read {}: ", shown(source)), n.error());
    // Zero bytes read means the end of the file. The loop follows the real length rather than the
    // size measured earlier, so a file that grew is copied up to its present end. An empty file
    // breaks out at once and still gets its commit.
    if (*n == 0) break;
    if (auto w = writer->write({buf.data(), *n}); !w)
      return fail(fmt::format("failed to write {}: ", shown(target)), w.error());
    offset += *n;
    // Counted after the write succeeded, so progress never includes bytes that failed to reach the
    // part file.
    progress.add(*n);
  }
  if (auto c = writer->commit(); !c)
    return fail(fmt::format("failed to write {}: ", shown(target)), c.error());
  return {};
}

namespace {

// Recurses with the same ancestor rule as tree_size, but is stricter on types: anything that is
// neither a regular file nor a folder fails the copy. The first error is passed straight up, and
// entries after it are not tried.
Result<void> copy_tree(const fs::path& source, const fs::path& target, JobProgress& progress,
                       WalkStack& walking) {
  auto info = platform::stat_path(source);
  if (!info) return fail(fmt::format("failed to stat {}: ", shown(source)), info.error());
  if (info->type == platform::FileType::Regular)
    return copy_local_file_with_progress(source, target, progress);
  if (info->type != platform::FileType::Directory)
    return fail(fmt::format("unsupported source type: {}", shown(source)));
  const auto key = std::pair{info->device, info->inode};
  if (!walking.insert(key).second) return {};  // a link back to a folder being copied
  // Made before the source is listed, so an empty source folder still appears at the target.
  if (auto made = make_dirs(target); !made) return made;
  auto entries = platform::list_directory(source);
  if (!entries) return fail(fmt::format("failed to read directory {}: ", shown(source)), entries.error());
  for (const auto& e : *entries) {
    if (auto r = copy_tree(source / e.name, target / e.name, progress, walking); !r) return r;
  }
  walking.erase(key);
  return {};
}

// Canonical form for the containment check; a missing path is made absolute and normal.
fs::path canonical_or_normal(const fs::path& p) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
  // target not yet created is still compared by its real location.
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? fs::absolute(p, ec).lexically_normal() : c;
}

// Compares whole components, not characters: /a/b/c is inside /a/b, while /a/bc is not, because
// "bc" differs from "b". Equal paths count as inside.
bool is_inside_or_same(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<void> copy_local_tree_with_progress(const fs::path& source, const fs::path& target,
                                           JobProgress& progress) {
  // A target that is the source itself would be replaced by its own copy; one inside a source
  // folder would be walked while it grows.
  auto src = platform::stat_path(source);
  // Device and inode identify the file itself, so another spelling of the path or a link to the
  // source is caught as well. A target that does not exist yet has no dst, and the check passes.
  if (auto dst = platform::stat_path(target);
      src && dst && src->device == dst->device && src->inode == dst->inode)
    return fail(fmt::format("source and destination are the same: {}", shown(source)));
  // Both sides are canonical, so a link cannot hide the nesting. Copying /data to /data/copy is
  // refused here, before any folder is created.
  if (src && src->type == platform::FileType::Directory &&
      is_inside_or_same(canonical_or_normal(target), canonical_or_normal(source)))
    return fail(fmt::format("destination is inside the source: {}", shown(target)));
  WalkStack walking;
  return copy_tree(source, target, progress, walking);
}

// The name a job gives its copy: a non-blank destName, else the source's last component.
std::optional<std::string> job_dest_name(const std::optional<std::string>& dest_name,
                                         std::string_view source) {
  if (dest_name) {
    std::string n = trimmed(*dest_name);
    // Refused when the job was queued; a name that could leave its folder never reaches here.
    if (!n.empty() && util::check_entry_name(n)) return n;
    // A non-blank name that fails the check gives nullopt instead of falling back to the source's
    // name, so a copy never lands under a name nobody asked for. A blank one goes on to the
    // fallback below.
    if (!n.empty()) return std::nullopt;
  }
  return last_component(source);
}

namespace {

// The destination folder must already exist; the copy becomes one entry inside it. With source
// /home/docs, destination /backup and no destName, the target and the returned path are
// /backup/docs.
Result<std::string> run_local_copy(const LocalCopy& job, TransferProgressReporter& reporter) {
  const std::string source_text = trimmed(job.source_path);
  const fs::path source = platform::expand_tilde(source_text);
  const fs::path dest_dir = platform::expand_tilde(trimmed(job.destination_dir));
  std::error_code ec;
  if (!fs::exists(source, ec)) return fail(fmt::format("source does not exist: {}", shown(source)));
  if (!fs::exists(dest_dir, ec)) return fail(fmt::format("destination does not exist: {}", shown(dest_dir)));
  if (!fs::is_directory(dest_dir, ec))
    return fail(fmt::format("destination is not a directory: {}", shown(dest_dir)));
  auto name = job_dest_name(job.dest_name, source.string());
  if (!name) return fail(fmt::format("invalid source path: {}", shown(source)));
  const fs::path target = dest_dir / *name;
  // Sized before the first byte is copied because JobProgress takes a fixed total. Should the
  // source grow afterwards, the percentage stops at 100.
  auto total = local_tree_size(source);
  if (!total) return std::unexpected(total.error());
  JobProgress progress(reporter, *total);
  if (auto r = copy_local_tree_with_progress(source, target, progress); !r) return std::unexpected(r.error());
  return shown(target);
}

// --- S3 ---------------------------------------------------------------------------------------

s3::S3ConnectionArgs connection(std::string endpoint, std::string region, std::string access,
                                std::string secret, std::string bucket) {
  // All five are strings passed by position, so a swapped pair would still compile. Keep this
  // order in step with S3ConnectionArgs.
  return {std::move(endpoint), std::move(region), std::move(access), std::move(secret), std::move(bucket)};
}

// The closing slash keeps neighbours out: "docs/" does not match "docs-old/x", which "docs" would.
// An empty key stays empty and so matches every key in the bucket.
std::string folder_prefix(const std::string& key) {
  return key.empty() || key.ends_with('/') ? key : key + "/";
}

Result<void> s3_upload_tree(s3::S3Bucket& bucket, const fs::path& source, const std::string& key,
                            JobProgress& progress) {
  auto info = platform::stat_path(source);
  if (!info) return fail(fmt::format("failed to stat {}: ", shown(source)), info.error());
  if (info->type != platform::FileType::Directory) {
    if (progress.cancelled()) return cancelled_error();
    auto file = platform::FileReader::open(source);
    if (!file) return fail(fmt::format("open local file {} failed: ", shown(source)), file.error());
    // A failing reader makes the upload return an error too. This flag, tested before the status,
    // lets a cancellation come back as such and not as a failed S3 upload.
    bool stopped = false;
    const s3::BodyReader reader = [&](uint64_t offset, char* buf, size_t len) -> Result<size_t> {
      if (progress.cancelled()) {
        stopped = true;
        return std::unexpected(cancellation());
      }
      return file->read_at(offset, buf, len);
    };
    // The client reports the bytes on the wire for the whole object; a resent part can move it
    // back, so only growth counts.
    uint64_t counted = 0;
    // Reports of 100, then 60 after a resend, then 150 add 100, nothing and 50, so the job counts
    // 150 in all.
    const std::function<void(uint64_t)> sent = [&](uint64_t total_sent) {
      if (total_sent > counted) {
        progress.add(total_sent - counted);
        counted = total_sent;
      }
    };
    auto status = bucket.put_object_stream(key, file->size(), reader, kOctetStream, sent);
    if (stopped) return cancelled_error();
    if (!status) return fail(fmt::format("S3 upload failed for {}: ", key), status.error());
    if (*status != 200) return fail(fmt::format("S3 upload returned HTTP {} for {}", *status, key));
    return {};
  }
  const std::string prefix = folder_prefix(key);
  // An empty object whose key ends in "/" stands for the folder, so empty folders are kept too.
  // run_s3_download turns such keys back into local folders.
  auto made = bucket.put_object(prefix, "", kOctetStream);
  if (!made) return fail("S3 create folder failed: ", made.error());
  if (*made != 200) return fail(fmt::format("S3 create folder returned HTTP {}", *made));
  auto entries = platform::list_directory(source);
  if (!entries) return fail(fmt::format("failed to read directory {}: ", shown(source)), entries.error());
  for (const auto& e : *entries) {
    if (auto r = s3_upload_tree(bucket, source / e.name, prefix + util::utf8_lossy(e.name), progress); !r)
      return r;
  }
  return {};
}

Result<std::string> run_s3_upload(const S3Upload& job, TransferProgressReporter& reporter) {
  auto bucket =
      s3::s3_bucket_handle(connection(job.endpoint, job.region, job.access_key, job.secret_key, job.bucket));
  if (!bucket) return std::unexpected(bucket.error());
  const fs::path source = platform::expand_tilde(trimmed(job.local_path));
  auto name = job_dest_name(job.dest_name, source.string());
  if (!name) return fail("invalid local path");
  std::string key = s3::s3_key_from_path(trimmed(job.remote_dest_dir), job.bucket);
  while (key.ends_with('/')) key.pop_back();
  // With trailing slashes gone the join has exactly one: "backup/" and "docs" give "backup/docs".
  // An empty key is the bucket's root and takes the name alone, without a leading slash.
  key = key.empty() ? *name : key + "/" + *name;
  auto total = local_tree_size(source);
  if (!total) return std::unexpected(total.error());
  JobProgress progress(reporter, *total);
  if (auto r = s3_upload_tree(**bucket, source, key, progress); !r) return std::unexpected(r.error());
  return fmt::format("s3://{}/{}", job.bucket, key);
}

// One object (its size) or a prefix (nullopt). A missing key is a prefix: folders seldom have an
// object of their own, and "download this folder" must work for them.
Result<std::optional<uint64_t>> s3_single_object_size(s3::S3Bucket& bucket, const std::string& key) {
  auto head = bucket.head_object(key);
  if (!head) return fail("S3 head failed: ", head.error());
  // Tested before the general status check, so a key ending in "/" counts as a prefix even when an
  // object with that key exists.
  if (head->status == 404 || key.ends_with('/')) return std::optional<uint64_t>{};
  if (head->status != 200) return fail(fmt::format("S3 head failed: HTTP {}", head->status));
  auto length = head->header("content-length");
  if (!length) return std::optional<uint64_t>{};
  try {
    return std::optional<uint64_t>{std::stoull(*length)};
  } catch (...) {
    return std::optional<uint64_t>{};
  }
}

// Walks the listing; an error of `action` passes unchanged, a listing error gets its context.
Result<void> s3_walk(s3::S3Bucket& bucket, const std::string& prefix,
                     const std::function<Result<void>(const s3::ListPage&)>& action) {
  bool action_failed = false;
  auto walked = s3::s3_prefix_walk(bucket, prefix, [&](const s3::ListPage& page) -> Result<void> {
    auto r = action(page);
    // Without this mark, a cancellation or a local write error raised inside the action would be
    // reported as a failure to list.
    if (!r) action_failed = true;
    return r;
  });
  if (!walked && !action_failed) return fail("failed to list S3 objects: ", walked.error());
  return walked;
}

// The part of a key below the prefix as a relative local path, or nullopt when it must not be
// written: the prefix's own folder object, a key outside the prefix, or a name that would leave
// the destination (absolute, or with a ".." component).
std::optional<fs::path> relative_local(const std::string& key, const std::string& prefix) {
  // With prefix "docs/", "docs/a/b.txt" gives a/b.txt, while "docs/" itself gives nullopt.
  // "docs//etc/x" is refused because joining an absolute path would replace the destination. The
  // ".." test looks at whole components, so a name such as "a..b" passes.
  if (!key.starts_with(prefix)) return std::nullopt;
  const std::string rel = key.substr(prefix.size());
  if (rel.empty() || rel.starts_with('/')) return std::nullopt;
  fs::path p(rel);
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return p;
}

Result<void> s3_get_to_file(s3::S3Bucket& bucket, const std::string& key, const fs::path& local,
                            JobProgress& progress, bool named_in_errors) {
  auto writer = platform::AtomicFileWriter::create(local);
  if (!writer) return fail(fmt::format("create file {} failed: ", shown(local)), writer.error());
  bool stopped = false;
  std::optional<Error> write_error;
  const s3::BodyWriter sink = [&](std::string_view piece) -> Result<void> {
    if (progress.cancelled()) {
      stopped = true;
      return std::unexpected(cancellation());
    }
    if (auto w = writer->write(piece); !w) {
      write_error = w.error();
      return w;
    }
    progress.add(piece.size());
    return {};
  };
  auto status = bucket.get_object_to(key, sink);
  // An error from the sink also fails the download, so the two causes recorded by the sink are
  // tested before the status. Otherwise a cancellation or a full disk would read as an S3 failure.
  if (stopped) return cancelled_error();
  if (write_error) return fail(fmt::format("create file {} failed: ", shown(local)), *write_error);
  if (!status)
    return fail(named_in_errors ? fmt::format("S3 download failed for {}: ", key) : "S3 download failed: ",
                status.error());
  // Tested before the commit, so whatever was written for a reply other than 200 never replaces
  // the target.
  if (*status != 200)
    return fail(named_in_errors ? fmt::format("S3 download returned HTTP {} for {}", *status, key)
                                : fmt::format("S3 download returned HTTP {}", *status));
  if (auto c = writer->commit(); !c)
    return fail(fmt::format("create file {} failed: ", shown(local)), c.error());
  return {};
}

// Differs from make_dirs only in the wording of its error.
Result<void> make_local_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return fail(
        fmt::format("failed to create local dir {}: {}", shown(dir), util::os_error_text(ec.value())));
  return {};
}

// The size lookup picks the path: a single object is written as dest itself, while a prefix is
// listed twice, once for the total and once to download, with dest as the root folder.
Result<std::string> run_s3_download(const S3Download& job, TransferProgressReporter& reporter) {
  auto handle =
      s3::s3_bucket_handle(connection(job.endpoint, job.region, job.access_key, job.secret_key, job.bucket));
  if (!handle) return std::unexpected(handle.error());
  s3::S3Bucket& bucket = **handle;
  const std::string key = s3::s3_key_from_path(trimmed(job.remote_path), job.bucket);
  const fs::path dest(job.local_dest);

  auto single = s3_single_object_size(bucket, key);
  if (!single) return std::unexpected(single.error());
  const std::string prefix = folder_prefix(key);
  uint64_t total = 0;
  if (*single) {
    total = **single;
  } else {
    auto sized = s3_walk(bucket, prefix, [&](const s3::ListPage& page) -> Result<void> {
      // Counts every listed object, even those relative_local later skips, so the running count
      // may end below the total. The closing 100 in run_transfer_job covers the gap.
      for (const auto& o : page.contents) total = add_sat(total, o.size);
      return {};
    });
    if (!sized) return std::unexpected(sized.error());
  }
  JobProgress progress(reporter, total);

  if (*single) {
    if (dest.has_parent_path())
      if (auto made = make_local_dirs(dest.parent_path()); !made) return std::unexpected(made.error());
    if (auto r = s3_get_to_file(bucket, key, dest, progress, false); !r) return std::unexpected(r.error());
    return shown(dest);
  }
  // The sizing walk does not look for cancellation; a request made during it is noticed here,
  // before the second listing starts.
  if (progress.cancelled()) return std::unexpected(cancellation());
  auto walked = s3_walk(bucket, prefix, [&](const s3::ListPage& page) -> Result<void> {
    for (const auto& o : page.contents) {
      if (progress.cancelled()) return cancelled_error();
      auto rel = relative_local(o.key, prefix);
      if (!rel) continue;
      const fs::path local = dest / *rel;
      if (o.key.ends_with('/')) {
        if (auto made = make_local_dirs(local); !made) return made;
        continue;
      }
      // Objects are often listed with no folder object before them, so each file creates its own
      // parents.
      if (auto made = make_local_dirs(local.parent_path()); !made) return made;
      if (auto r = s3_get_to_file(bucket, o.key, local, progress, true); !r) return r;
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return shown(dest);
}

}  // namespace

Result<std::string> run_transfer_job(const TransferJob& job) {
  TransferProgressReporter reporter(job.id);
  auto outcome = std::visit(
      [&](const auto& kind) -> Result<std::string> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, LocalCopy>)
          return run_local_copy(kind, reporter);
        else if constexpr (std::is_same_v<K, SftpDownload>)
          return run_sftp_download_job(kind, reporter);
        else if constexpr (std::is_same_v<K, SftpUpload>)
          return run_sftp_upload_job(kind, reporter);
        else if constexpr (std::is_same_v<K, S3Download>)
          return run_s3_download(kind, reporter);
        else
          return run_s3_upload(kind, reporter);
      },
      job.kind);
  // The reporter ignores a percentage not above its last one, so this adds nothing if 100 was
  // already sent. For a source without bytes it is the only progress report.
  if (outcome) reporter.report(100);
  return outcome;
}

}  // namespace zorvyn::transfer
