#pragma once
// SFTP folder listings and whole-tree walks with their requests pipelined (sftp_pipeline.h).
// Listings keep the server's order and stop at the listing caps of util/remote_limits.h; every
// walk stops at the depth cap, with kWalkTooDeepText. Files land through part files renamed over
// the target (platform::AtomicFileWriter); their commits run on a few threads beside the network
// work, so one slow disk flush never holds the requests up.
//
// Blocking network work on the calling thread: call from a blocking worker.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer/sftp_pipeline.h"
#include "util/result.h"

namespace zorvyn::transfer {

class JobProgress;

// Requests run on this many SFTP instances besides the operation's own when enough of them queue.
inline constexpr std::size_t kSftpExtraInstances = 3;

// Lists `path`: every entry but "." and "..", in the server's order; the library's error text, or
// kListingTooLargeText once the listing passes the caps. `on_entry` (may be empty) sees each entry
// with its index as it arrives, while the rest is still being read; with `keep` false the entries
// are not kept for `done` (which then gets an empty list), for callers that take what they need.
void list_folder(SftpPipeline& p, std::string path,
                 std::function<void(const SftpDirItem&, std::size_t)> on_entry,
                 SftpPipeline::Done<std::vector<SftpDirItem>> done, bool keep = true);

// The wording of a tree copy's failures: the queued jobs' ("open {} failed: {}") or the item
// commands' ("open {}: {}").
enum class WalkTexts { Job, Item };

// Downloads remote folder `remote` into local folder `local` (created with its parents): folders
// by their listed type (a link is fetched as a file), names that cannot be local names skipped
// (Item: only the part after the last "/" or "\" is used). With `progress`, bytes are counted and
// a cancellation ends the walk with kCancelled.
Result<void> download_tree(SftpPipeline& p, const std::string& remote, const std::filesystem::path& local,
                           WalkTexts texts, JobProgress* progress);
// One remote file into `local` (its parent folders created when `make_parents`).
Result<void> download_one(SftpPipeline& p, const std::string& remote, const std::filesystem::path& local,
                          std::optional<uint64_t> size_hint, bool make_parents, WalkTexts texts,
                          JobProgress* progress);

// Bytes below `path` (a file's own size; folders by their listed type), for a job's progress.
Result<uint64_t> remote_tree_size(SftpPipeline& p, const std::string& path);

// Removes folder `remote` with everything in it (links and files by a single remove).
Result<void> delete_tree(SftpPipeline& p, const std::string& remote);

// Uploads the local folder `local` as remote folder `remote`. Item: the folder must be new, local
// links are not entered as folders. Job (with `progress`): folders are merged into, links followed
// (one back to a folder on the walk is not entered), files land under a part name renamed over the
// target.
Result<void> upload_tree(SftpPipeline& p, const std::filesystem::path& local, const std::string& remote,
                         WalkTexts texts, JobProgress* progress);

}  // namespace zorvyn::transfer
