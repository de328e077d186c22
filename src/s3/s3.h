#pragma once
// The S3 browser's operations. Each takes the whole connection as values, builds its own bucket
// handle, does its work with blocking requests and drops the handle: call them on the blocking
// pool, never on the async runtime's threads. Error texts are the ones the page shows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "s3/s3_client.h"
#include "util/result.h"

namespace zorvyn::s3 {

// The connection as the page sends it; nothing of it is kept after a call. The secret key only
// signs requests: it is in no trace line, error text or result.
struct S3ConnectionArgs {
  std::string endpoint;
  std::string region;
  std::string access_key;
  std::string secret_key;
  std::string bucket;
};

struct RegionChoice {
  S3Region region;
  bool path_style = false;
};

// Custom (non-AWS) endpoint: used as given, path-style. Otherwise the trimmed, lower-cased region
// picks a known region ("us-east-1" when empty) or becomes a custom name, virtual-hosted.
RegionChoice s3_region_for_endpoint(std::string_view endpoint, std::string_view region);

// The operations' time-outs: a request whose body comes back to the page must end within
// `request`, body included (`connection_test` for the connection test); a streamed download ends
// when no byte came for `stall`. Tests shorten them; thread-safe.
struct S3Timeouts {
  std::chrono::milliseconds request{30000};
  std::chrono::milliseconds connection_test{10000};
  std::chrono::milliseconds stall{30000};
};
S3Timeouts s3_timeouts();
void set_s3_timeouts(const S3Timeouts& timeouts);

// Handle with the chosen region, the key pair as given, path-style as chosen, the time-outs above.
Result<std::unique_ptr<S3Bucket>> s3_bucket_handle(const S3ConnectionArgs& conn);

// "/bucket/dir/a.txt" → "dir/a.txt": trims, drops leading "/", then a leading bucket component.
std::string s3_key_from_path(std::string_view path, std::string_view bucket);

// Content type from the key's last extension, lower-cased.
std::string s3_content_type(std::string_view key);

// Text helpers with Unicode rules, shared by the operations.
std::string trim_unicode_space(std::string_view text);
std::string unicode_lower(std::string_view text);

struct S3DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::optional<uint64_t> size;
  std::optional<uint64_t> modified_ms;
  std::optional<std::string> etag;
};

struct S3DirSnapshot {
  std::string path;
  std::optional<std::string> parent_path;
  std::vector<S3DirEntry> entries;
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
};

struct S3TestResult {
  bool ok = false;
  std::string message;
  std::optional<std::vector<std::string>> buckets;
};

nlohmann::ordered_json to_json(const S3DirEntry& entry);
nlohmann::ordered_json to_json(const S3DirSnapshot& snapshot);
nlohmann::ordered_json to_json(const S3TestResult& result);

// "YYYY-MM-DDTHH:MM:SS.fffZ" or "YYYY-MM-DDTHH:MM:SSZ" as Unix milliseconds; anything else nullopt.
std::optional<uint64_t> parse_s3_time_ms(std::string_view text);

Result<S3DirSnapshot> s3_list_dir(const S3ConnectionArgs& conn, const std::optional<std::string>& path,
                                  const std::optional<std::string>& delimiter,
                                  const std::optional<std::string>& continuation_token,
                                  std::optional<uint32_t> max_keys);

Result<S3TestResult> s3_test_connection(const S3ConnectionArgs& conn_without_bucket,
                                        const std::optional<std::string>& bucket);

Result<std::vector<std::string>> s3_list_buckets(const S3ConnectionArgs& conn_without_bucket);
// Reads a ListBuckets reply body (any root element) into names, sorted as the browser shows them.
Result<std::vector<std::string>> parse_bucket_names(std::string_view body);

Result<void> s3_create_file(const S3ConnectionArgs& conn, std::string_view remote_path);
Result<void> s3_create_folder(const S3ConnectionArgs& conn, std::string_view remote_path);

Result<std::string> s3_read_text_file(const S3ConnectionArgs& conn, std::string_view remote_path);
Result<void> s3_write_text_file(const S3ConnectionArgs& conn, std::string_view remote_path,
                                std::string_view content);

// Answers "s3://{bucket}/{key}".
Result<std::string> s3_upload_file(const S3ConnectionArgs& conn, std::string_view local_path,
                                   std::string_view remote_dest_dir,
                                   const std::optional<std::string>& dest_name);

// Lists every object under `prefix` (no delimiter), page by page, handing each page to `action`
// before the next is requested. Ends with the first listing or action error.
Result<void> s3_prefix_walk(S3Bucket& bucket, const std::string& prefix,
                            const std::function<Result<void>(const ListPage&)>& action);

Result<void> s3_delete_object_blocking(const S3ConnectionArgs& conn, std::string_view remote_path,
                                       bool is_dir);
// Answers the renamed item's browser path.
Result<std::string> s3_rename_object_blocking(const S3ConnectionArgs& conn, std::string_view remote_path,
                                              std::string_view new_name, bool is_dir);
// Answers `local_dest`. The body goes to a part file beside it that replaces it only on success.
Result<std::string> s3_download_file_blocking(const S3ConnectionArgs& conn, std::string_view remote_path,
                                              const std::string& local_dest);

}  // namespace zorvyn::s3
