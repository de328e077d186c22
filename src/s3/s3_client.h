#pragma once
// The S3 client: one bucket handle per operation, speaking the S3 REST API over libcurl with our
// own SigV4 signer. A handle owns one curl connection that its requests reuse (keep-alive), so it
// is used by one thread at a time and dropped when the operation ends.
//
// Judging replies is the caller's: every HTTP status comes back as a number. The client fails
// only when a request cannot be built, sent or answered, or when a reply that must be a given XML
// document is not one. A request that fails before any reply arrived is sent once more after
// one second. Every request ends within the request time-out, body included, except those that
// stream a body to or from a file (get_object_to, large uploads): they end when no byte moved for
// the stall time-out, never by a total that would cut a long transfer short.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/sigv4.h"
#include "util/remote_limits.h"
#include "util/result.h"

namespace zorvyn::s3 {

// A signing region and the service address that goes with it.
struct S3Region {
  std::string name;      // signing region; may be empty for a custom endpoint
  std::string endpoint;  // "https://s3.eu-west-1.amazonaws.com", or a custom endpoint as given
  bool known = false;    // one of the built-in provider regions
  bool operator==(const S3Region&) const = default;
};

// The endpoint must be an http:// or https:// address with a host (a bare host means https).
Result<void> check_s3_endpoint(std::string_view endpoint);

// Built-in provider region for a trimmed, lower-cased name, or nullopt.
std::optional<S3Region> known_s3_region(std::string_view name);

struct S3Object {
  std::string key;
  std::string last_modified;
  std::optional<std::string> etag;
  uint64_t size = 0;
};

struct ListRequest {
  std::string prefix;
  std::optional<std::string> delimiter;
  std::optional<std::string> continuation_token;
  std::optional<std::string> start_after;
  std::optional<uint32_t> max_keys;
};

struct ListPage {
  std::vector<S3Object> contents;
  std::optional<std::vector<std::string>> common_prefixes;
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
  long status = 0;
};

// Reads a ListObjectsV2 reply; anything but a ListBucketResult document (an <Error> refusal,
// HTML, an empty body) fails with a text naming the status and what came instead.
Result<ListPage> parse_list_page(long status, std::string_view body);

struct HttpReply {
  long status = 0;
  HeaderList headers;  // names lower-cased, in reply order
  std::string body;
  std::optional<std::string> header(std::string_view lower_name) const;
};

// Result of a server-side copy or a multipart completion: 200 alone does not mean done, the
// body must be the expected document (S3 can answer 200 with an <Error> body).
struct CopyReply {
  long status = 0;
  bool done = false;       // status 200 and the expected result document
  std::string error_text;  // "{Code}: {Message}" or "HTTP {status}" when not done
};

// Streams: a reader fills `buf` from `offset` of the body (so a retry can start over) and
// answers the number of bytes (0 only at the end); a writer takes each received piece.
using BodyReader = std::function<Result<size_t>(uint64_t offset, char* buf, size_t len)>;
using BodyWriter = std::function<Result<void>(std::string_view piece)>;

// Bodies above this go up in several parts; one PUT carries at most 5 GiB.
inline constexpr uint64_t kMultipartThreshold = 16ull << 20;
inline constexpr uint64_t kMinPartSize = 8ull << 20;
inline constexpr uint64_t kMaxParts = 10000;
inline constexpr uint64_t kMaxSinglePut = 5ull << 30;
// Connections one multipart upload uses at once (each holds no more than curl's buffers).
inline constexpr unsigned kUploadConnections = 4;
static_assert(kMultipartThreshold <= kMaxSinglePut);
static_assert(kMinPartSize >= (5ull << 20), "S3 parts other than the last are at least 5 MiB");

// Part size for a body: at least kMinPartSize, large enough for kMaxParts parts.
uint64_t multipart_part_size(uint64_t size);

// One listing reply (ListObjectsV2 page, ListBuckets): S3 sends at most 1,000 keys of at most
// 1,024 bytes a page, about 1.5 MB of XML. A longer reply fails with util::kListingTooLargeText
// before it is parsed, so its XML tree stays small too; so does one with more entries than
// util::kMaxListingEntries, whatever max-keys asked for.
inline constexpr size_t kMaxListPageBytes = 16u << 20;
static_assert(kMaxListPageBytes <= util::kMaxListingBytes);

class S3Bucket final {
 public:
  S3Bucket(std::string name, S3Region region, SigV4Credentials credentials);
  ~S3Bucket();
  S3Bucket(const S3Bucket&) = delete;
  S3Bucket& operator=(const S3Bucket&) = delete;

  void set_path_style(bool on) { path_style_ = on; }
  void set_request_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  void set_stall_timeout(std::chrono::milliseconds timeout) { stall_timeout_ = timeout; }
  bool path_style() const { return path_style_; }
  std::chrono::milliseconds request_timeout() const { return timeout_; }
  std::chrono::milliseconds stall_timeout() const { return stall_timeout_; }
  const std::string& name() const { return name_; }
  const S3Region& region() const { return region_; }

  // "https://bucket.s3.eu-west-1.amazonaws.com" or "http://127.0.0.1:4568/bucket".
  std::string base_url() const;

  // ListObjectsV2. A reply that is not a ListBucketResult (an <Error> refusal) fails.
  Result<ListPage> list_page(const ListRequest& request);
  // ListBuckets on the service host, path-style; the reply is returned whole.
  Result<HttpReply> list_buckets();

  Result<HttpReply> get_object(std::string_view key);
  // The body goes to `writer` as it arrives, whatever the status; answers the status.
  Result<long> get_object_to(std::string_view key, const BodyWriter& writer);
  Result<HttpReply> head_object(std::string_view key);
  Result<long> put_object(std::string_view key, std::string_view body, std::string_view content_type);
  // Streams `size` bytes from `reader`; above kMultipartThreshold as a multipart upload (aborted
  // on failure). `progress` (may be empty) sees the bytes sent so far. Answers the final status.
  Result<long> put_object_stream(std::string_view key, uint64_t size, const BodyReader& reader,
                                 std::string_view content_type,
                                 const std::function<void(uint64_t)>& progress = {});
  Result<CopyReply> copy_object(std::string_view source_key, std::string_view dest_key);
  Result<long> delete_object(std::string_view key);

  struct Impl;

 private:
  std::string name_;
  S3Region region_;
  SigV4Credentials credentials_;
  bool path_style_ = false;
  std::chrono::milliseconds timeout_{30000};
  std::chrono::milliseconds stall_timeout_{30000};
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvyn::s3
