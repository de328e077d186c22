/*
 * Turns connection arguments, remote paths and S3 time stamps into the forms the S3 operations
 * work with, and their results into JSON. An operation starts at s3_bucket_handle, which lets
 * s3_region_for_endpoint choose region, endpoint and addressing style, has the endpoint checked
 * and copies the current time-outs into a new handle. Those time-outs are the only mutable state
 * shared here, read and replaced whole under their mutex. The path, content-type, time and JSON
 * functions depend on their arguments alone.
 */
#include <chrono>

#include "s3/s3.h"
#include "util/mutex.h"
#include "util/no_destructor.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::s3 {
namespace {

// What marks an endpoint as AWS's own service: then the region text decides, not the endpoint.
constexpr std::string_view kAwsS3Domain = "amazonaws.com";

struct TimeoutSetting {
  Mutex mutex;
  S3Timeouts value GUARDED_BY(mutex);
};
TimeoutSetting& timeout_setting() {
  static util::NoDestructor<TimeoutSetting> setting;
  return *setting;
}

struct ContentType {
  std::string_view ext;
  std::string_view type;
};
constexpr ContentType kContentTypes[] = {{"json", "application/json"},
                                         {"yaml", "application/x-yaml"},
                                         {"yml", "application/x-yaml"},
                                         {"txt", "text/plain"},
                                         {"text", "text/plain"},
                                         {"html", "text/html"},
                                         {"htm", "text/html"},
                                         {"css", "text/css"},
                                         {"js", "application/javascript"},
                                         {"mjs", "application/javascript"},
                                         {"ts", "application/typescript"},
                                         {"png", "image/png"},
                                         {"jpg", "image/jpeg"},
                                         {"jpeg", "image/jpeg"},
                                         {"gif", "image/gif"},
                                         {"svg", "image/svg+xml"},
                                         {"pdf", "application/pdf"},
                                         {"xml", "application/xml"},
                                         {"sh", "application/x-sh"},
                                         {"bash", "application/x-sh"},
                                         {"py", "text/x-python"},
                                         {"rs", "text/x-rust"},
                                         {"md", "text/markdown"}};

// An absent value becomes JSON null instead of a missing key, so the set of keys stays the same.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

S3Timeouts s3_timeouts() {
  auto& s = timeout_setting();
  MutexLock lock(s.mutex);
  return s.value;
}

// Reaches only handles made afterwards: s3_bucket_handle copies the values, so an operation
// already running keeps its old ones.
void set_s3_timeouts(const S3Timeouts& timeouts) {
  auto& s = timeout_setting();
  MutexLock lock(s.mutex);
  s.value = timeouts;
}

std::string trim_unicode_space(std::string_view text) { return std::string(util::trim_unicode(text)); }

std::string unicode_lower(std::string_view text) { return util::lower_full(util::utf8_lossy(text)); }

// A non-blank endpoint outside AWS's domain is taken exactly as given, together with the raw
// region text, and gets path-style addressing. Otherwise the endpoint is ignored and the region
// text decides: " EU-West-1 " is looked up as "eu-west-1".
RegionChoice s3_region_for_endpoint(std::string_view endpoint, std::string_view region) {
  if (!trim_unicode_space(endpoint).empty() && endpoint.find(kAwsS3Domain) == std::string_view::npos)
    return {S3Region{std::string(region), std::string(endpoint), false}, true};
  const std::string name = unicode_lower(trim_unicode_space(region));
  // The dereference needs us-east-1 to stay among the built-in regions, because known_s3_region
  // answers nullopt for a name it lacks.
  if (name.empty()) return {*known_s3_region("us-east-1"), false};
  if (auto known = known_s3_region(name)) return {*known, false};
  // An unknown name serves as its own endpoint, so a host name given as the region is used as the
  // service address.
  return {S3Region{name, name, false}, false};
}

Result<std::unique_ptr<S3Bucket>> s3_bucket_handle(const S3ConnectionArgs& conn) {
  const RegionChoice choice = s3_region_for_endpoint(conn.endpoint, conn.region);
  if (auto ok = check_s3_endpoint(choice.region.endpoint); !ok)
    return fail("failed to create S3 bucket handle: ", ok.error());
  auto bucket = std::make_unique<S3Bucket>(conn.bucket, choice.region,
                                           SigV4Credentials{conn.access_key, conn.secret_key, {}});
  if (choice.path_style) bucket->set_path_style(true);
  const S3Timeouts timeouts = s3_timeouts();
  bucket->set_request_timeout(timeouts.request);
  bucket->set_stall_timeout(timeouts.stall);
  return bucket;
}

// With bucket "docs", "/docs/a/b.txt" gives "a/b.txt" and "/docs" gives "", the bucket's root. The
// bucket name counts only as a whole first component, so "docs2/x" stays as it is.
std::string s3_key_from_path(std::string_view path, std::string_view bucket) {
  const std::string trimmed = trim_unicode_space(path);
  std::string_view rest = trimmed;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.starts_with(bucket)) {
    const std::string_view after = rest.substr(bucket.size());
    if (after.empty() || after.starts_with('/')) {
      rest = after;
      while (rest.starts_with('/')) rest.remove_prefix(1);
    }
  }
  return std::string(rest);
}

// A key without a dot is looked up whole, so "html" gets text/html; for "v1.2/readme" the text
// "2/readme" matches nothing and the default applies.
std::string s3_content_type(std::string_view key) {
  const auto dot = key.rfind('.');
  const std::string ext = unicode_lower(dot == std::string_view::npos ? key : key.substr(dot + 1));
  for (const ContentType& ct : kContentTypes)
    if (ct.ext == ext) return std::string(ct.type);
  return "application/octet-stream";
}

// Answers UTC milliseconds since 1970: "1970-01-01T00:00:01.500Z" gives 1500.
std::optional<uint64_t> parse_s3_time_ms(std::string_view s) {
  // Fixed layout: 0123-56-89T12:45:78 then "Z" or ".fffZ".
  const auto digits = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se, ms = 0;
  // The length test has to come first: it keeps the direct indexing up to s[16] and the substr(19)
  // below in range.
  if (s.size() < 20 || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) ||
      s[16] != ':' || !digits(17, 2, se))
    return std::nullopt;
  const std::string_view tail = s.substr(19);
  if (tail == "Z") {
  } else if (tail.size() == 5 && tail[0] == '.' && tail[4] == 'Z' && digits(20, 3, ms)) {
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 02-30, which sys_days would carry into March. Second 60 is let
  // through as a leap second and lands on the start of the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + milliseconds{ms};
  const auto count = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // A time before 1970 is negative and would turn into a huge number in the unsigned cast.
  if (count < 0) return std::nullopt;
  return static_cast<uint64_t>(count);
}

nlohmann::ordered_json to_json(const S3DirEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["isDir"] = e.is_dir;
  j["isSymlink"] = false;
  j["size"] = or_null(e.size);
  j["modifiedMs"] = or_null(e.modified_ms);
  j["permissions"] = nullptr;
  j["etag"] = or_null(e.etag);
  return j;
}

nlohmann::ordered_json to_json(const S3DirSnapshot& s) {
  nlohmann::ordered_json j;
  j["path"] = s.path;
  j["parentPath"] = or_null(s.parent_path);
  // Set up as an array first so that an empty listing is written as [] and not null.
  j["entries"] = nlohmann::ordered_json::array();
  for (const S3DirEntry& e : s.entries) j["entries"].push_back(to_json(e));
  j["isTruncated"] = s.is_truncated;
  j["nextContinuationToken"] = or_null(s.next_continuation_token);
  return j;
}

nlohmann::ordered_json to_json(const S3TestResult& r) {
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  j["message"] = r.message;
  j["buckets"] = or_null(r.buckets);
  return j;
}

}  // namespace zorvyn::s3
