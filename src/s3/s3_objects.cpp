// Object and folder changes: create, read, write, delete and rename.
#include <fmt/format.h>

#include "s3/s3.h"
#include "util/text.h"

namespace zorvyn::s3 {
namespace {

constexpr uint32_t kWalkPageKeys = 1000;
constexpr std::string_view kFolderContentType = "application/octet-stream";
constexpr std::string_view kNoObject = "remote path names no object";

// S3 answers a DELETE with 204, also for a key that does not exist, so repeating a delete
// succeeds.
bool delete_ok(long status) { return status == 200 || status == 204; }

// The closing slash keeps a walk inside the folder: the prefix "a/b" would also match "a/bc.txt",
// while "a/b/" does not.
std::string folder_prefix(std::string key) {
  if (!key.ends_with('/')) key += '/';
  return key;
}

std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// Counts the single deletes of a folder walk that did not go through; the walk goes on past them
// and the call reports them at its end instead of claiming success.
struct DeleteTally {
  size_t attempted = 0;
  size_t failed = 0;
  std::string first_error;

  // Never reports an error itself: the caller has to look at `failed` once its walk is over. A
  // transport error and a refused status count alike, and only the first one's text is kept.
  void run(S3Bucket& bucket, const std::string& key) {
    ++attempted;
    auto status = bucket.delete_object(key);
    if (status && delete_ok(*status)) return;
    if (failed++ == 0)
      first_error = status ? fmt::format("{}: HTTP {}", key, *status) : key + ": " + status.error().message;
  }
  std::string summary() const {
    return fmt::format("could not delete {} of {} objects: {}", failed, attempted, first_error);
  }
};

}  // namespace

Result<void> s3_create_file(const S3ConnectionArgs& conn, std::string_view remote_path) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  const std::string key = s3_key_from_path(remote_path, conn.bucket);
  const std::string content_type = s3_content_type(key);
  if (key.empty()) return fail(fmt::format("S3 create file failed: {}", kNoObject));
  // "New file" must not truncate an object that is already there.
  auto head = (*bucket)->head_object(key);
  if (!head) return fail("S3 create file failed: ", head.error());
  if (head->status == 200) return fail("S3 create file failed: object already exists");
  auto status = (*bucket)->put_object(key, {}, content_type);
  if (!status) return fail("S3 create file failed: ", status.error());
  if (*status != 200) return fail(fmt::format("S3 create file returned HTTP {}", *status));
  return {};
}

Result<void> s3_create_folder(const S3ConnectionArgs& conn, std::string_view remote_path) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  const std::string base = s3_key_from_path(remote_path, conn.bucket);
  // The bucket's root is no folder to create: the key "/" would be a stray object.
  if (base.empty()) return fail(fmt::format("S3 create folder failed: {}", kNoObject));
  // S3 has no folders, so an empty object whose key ends in "/" stands for one: "a/b" is stored as
  // "a/b/". Creating the folder again just replaces that object and leaves the objects under it
  // alone.
  const std::string key = folder_prefix(base);
  auto status = (*bucket)->put_object(key, {}, kFolderContentType);
  if (!status) return fail("S3 create folder failed: ", status.error());
  if (*status != 200) return fail(fmt::format("S3 create folder returned HTTP {}", *status));
  return {};
}

Result<std::string> s3_read_text_file(const S3ConnectionArgs& conn, std::string_view remote_path) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  const std::string key = s3_key_from_path(remote_path, conn.bucket);
  auto reply = (*bucket)->get_object(key);
  if (!reply) return fail("S3 read failed: ", reply.error());
  if (reply->status != 200) return fail(fmt::format("S3 read returned HTTP {}", reply->status));
  // Bytes that are not UTF-8 are refused rather than replaced, since text repaired here and saved
  // back would change the object.
  if (auto bad = util::utf8_decode_error(reply->body)) return fail("invalid UTF-8: " + *bad);
  return std::move(reply->body);
}

// Replaces the object whole or creates it. The HEAD only supplies the content type, so neither its
// failure nor a 404 stops the PUT.
Result<void> s3_write_text_file(const S3ConnectionArgs& conn, std::string_view remote_path,
                                std::string_view content) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  const std::string key = s3_key_from_path(remote_path, conn.bucket);
  // A saved object keeps the type it was stored with; anything unclear falls back to the extension.
  std::string content_type = s3_content_type(key);
  if (auto head = (*bucket)->head_object(key); head && head->status == 200)
    if (auto ct = head->header("content-type")) content_type = *ct;
  auto status = (*bucket)->put_object(key, content, content_type);
  if (!status) return fail("S3 write failed: ", status.error());
  if (*status != 200) return fail(fmt::format("S3 write returned HTTP {}", *status));
  return {};
}

// Lists without a delimiter, so keys at any depth below the prefix arrive, and runs `action` on
// each page before asking for the next: 2,500 keys would fill pages of 1,000, 1,000 and 500. An
// error from `action` ends the walk and comes back unchanged, just like a listing error; a caller
// that must tell them apart keeps its own flag.
Result<void> s3_prefix_walk(S3Bucket& bucket, const std::string& prefix,
                            const std::function<Result<void>(const ListPage&)>& action) {
  std::optional<std::string> token;
  while (true) {
    ListRequest lr;
    lr.prefix = prefix;
    lr.continuation_token = token;
    lr.max_keys = kWalkPageKeys;
    auto page = bucket.list_page(lr);
    if (!page) return std::unexpected(page.error());
    if (auto r = action(*page); !r) return r;
    if (!page->is_truncated || !page->next_continuation_token) return {};
    // The same token again would list the same page for ever.
    if (page->next_continuation_token == token) return fail("the listing repeats its continuation token");
    token = page->next_continuation_token;
  }
}

Result<void> s3_delete_object_blocking(const S3ConnectionArgs& conn, std::string_view remote_path,
                                       bool is_dir) {
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) return std::unexpected(bucket.error());
  const std::string key = s3_key_from_path(remote_path, conn.bucket);
  // Without a key, DELETE would address the bucket itself (DeleteBucket), and a folder walk over
  // "/" deletes nothing the user could have meant.
  if (key.empty()) return fail(fmt::format("S3 delete failed: {}", kNoObject));
  if (!is_dir) {
    auto status = (*bucket)->delete_object(key);
    if (!status) return fail("S3 delete failed: ", status.error());
    if (!delete_ok(*status)) return fail(fmt::format("S3 delete returned HTTP {}", *status));
    return {};
  }
  // The walk also finds the folder's own "a/b/" object, since its key equals the prefix. The
  // action answers success even after a failed delete so that the remaining objects still get
  // their turn; the tally turns failures into an error afterwards. A prefix with no objects counts
  // as deleted.
  DeleteTally tally;
  auto walked = s3_prefix_walk(**bucket, folder_prefix(key), [&](const ListPage& page) -> Result<void> {
    for (const S3Object& o : page.contents) tally.run(**bucket, o.key);
    return {};
  });
  if (!walked) return fail("failed to list objects for delete: ", walked.error());
  if (tally.failed) return fail("failed to delete folder: " + tally.summary());
  return {};
}

// S3 objects are renamed by copying them to the new key and deleting the old one afterwards.
// `new_name_arg` replaces just the last component: in bucket "docs", "a/b.txt" renamed to "c.txt"
// answers "/docs/a/c.txt".
Result<std::string> s3_rename_object_blocking(const S3ConnectionArgs& conn, std::string_view remote_path,
                                              std::string_view new_name_arg, bool is_dir) {
  auto handle = s3_bucket_handle(conn);
  if (!handle) return std::unexpected(handle.error());
  S3Bucket& bucket = **handle;
  const std::string old_key = s3_key_from_path(remote_path, conn.bucket);
  std::string_view name_view;
  const std::string trimmed = trim_unicode_space(new_name_arg);
  name_view = trimmed;
  while (name_view.starts_with('/')) name_view.remove_prefix(1);
  while (name_view.ends_with('/')) name_view.remove_suffix(1);
  const std::string new_name(name_view);
  if (new_name.empty()) return fail("new name cannot be empty");
  if (auto bad = util::check_entry_name(new_name); !bad) return std::unexpected(bad.error());
  if (old_key.empty()) return fail(fmt::format("S3 rename (copy) failed: {}", kNoObject));
  const std::string root = "/" + conn.bucket + "/";

  if (!is_dir) {
    const auto slash = old_key.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : old_key.substr(0, slash + 1);
    const std::string new_key = parent + new_name;
    // Copying an object onto itself and then deleting the source would lose it.
    if (new_key == old_key) return root + new_key;
    // A copy would silently overwrite the target. If the HEAD gets no answer the rename stops
    // here, while nothing has changed yet.
    auto existing = bucket.head_object(new_key);
    if (!existing) return fail("S3 rename (copy) failed: ", existing.error());
    if (existing->status == 200)
      return fail(fmt::format("S3 rename (copy) failed: an object named {} already exists", new_key));
    auto copy = bucket.copy_object(old_key, new_key);
    if (!copy) return fail("S3 rename (copy) failed: ", copy.error());
    // `done` and not the status decides, because a 200 can carry an error body; deleting the
    // source after such a reply would lose the object.
    if (!copy->done) return fail("S3 rename (copy) failed: " + copy->error_text);
    auto removed = bucket.delete_object(old_key);
    // From here on the copy exists, so a failed delete can leave the object under both keys;
    // "cleanup" in the text tells this from a failed copy.
    if (!removed) return fail("S3 rename (cleanup) failed: ", removed.error());
    if (!delete_ok(*removed)) return fail(fmt::format("S3 rename (cleanup) failed: HTTP {}", *removed));
    return root + new_key;
  }

  const std::string old_prefix = folder_prefix(old_key);
  // The slash has to go before rfind, which would otherwise find the folder's own: "a/b/" becomes
  // "a/b", its parent is "a/", and the new name "c" gives "a/c/".
  const std::string bare = without_trailing_slashes(old_prefix);
  const auto slash = bare.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : bare.substr(0, slash + 1);
  const std::string new_prefix = parent + new_name + "/";
  if (new_prefix == old_prefix) return root + without_trailing_slashes(new_prefix);
  // A target inside the source would be listed again by the walk and never end.
  if (new_prefix.starts_with(old_prefix)) return fail("new name would move the folder into itself");
  // A folder may exist only as a shared prefix with no object of its own, which a HEAD would miss;
  // one listed key under the new prefix is enough to call it taken.
  ListRequest probe;
  probe.prefix = new_prefix;
  probe.max_keys = 1;
  auto taken = bucket.list_page(probe);
  if (!taken) return fail("failed to list objects for rename: ", taken.error());
  if (!taken->contents.empty())
    return fail(fmt::format("S3 rename (copy) failed: a folder named {} already exists",
                            without_trailing_slashes(new_prefix)));

  DeleteTally tally;
  bool copy_failed = false;
  auto walked = s3_prefix_walk(bucket, old_prefix, [&](const ListPage& page) -> Result<void> {
    // A page is copied completely before any of its sources is deleted. When a copy fails, that
    // page keeps all its sources, pages before it have already had their deletes, and copies made
    // so far stay under the new prefix.
    for (const S3Object& o : page.contents) {
      // Swaps the prefix and keeps the rest: with "a/b/" and "a/c/", "a/b/x/y" becomes "a/c/x/y"
      // and the folder object "a/b/" becomes "a/c/".
      const std::string dest = new_prefix + o.key.substr(old_prefix.size());
      auto copy = bucket.copy_object(o.key, dest);
      if (!copy || !copy->done) {
        copy_failed = true;
        return fail(fmt::format("S3 rename (copy) failed for {}: {}", o.key,
                                copy ? copy->error_text : copy.error().message));
      }
    }
    for (const S3Object& o : page.contents) tally.run(bucket, o.key);
    return {};
  });
  if (!walked) {
    if (copy_failed) return std::unexpected(walked.error());
    return fail("failed to list objects for rename: ", walked.error());
  }
  // By now every listed object was copied, so a source that could not be deleted has its copy in
  // the new folder.
  if (tally.failed) return fail("S3 rename (cleanup) failed: " + tally.summary());
  return root + without_trailing_slashes(new_prefix);
}

}  // namespace zorvyn::s3
