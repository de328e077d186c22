// Folder listing, the connection test and the bucket listing: the read-only browsing calls.
#include <algorithm>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "s3/s3.h"
#include "s3/s3_trace.h"
#include "util/text.h"

namespace zorvyn::s3 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultMaxKeys = 1000;
constexpr uint32_t kTestMaxKeys = 5;
constexpr std::string_view kTestDefaultBucket = "test";

// Removes every trailing slash: "docs//" becomes "docs" and "/" becomes empty, a case the folder
// loop in s3_list_dir tests for.
std::string strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// Error replies echo the access key id; it stays out of diagnostics.
std::string without_access_key(std::string body) {
  static constexpr std::string_view open = "<AWSAccessKeyId>", close = "</AWSAccessKeyId>";
  // Resuming at at + 1 steps past the opening tag just handled, so the loop moves on to the next
  // element instead of finding the same one again.
  for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
    const size_t from = at + open.size();
    const size_t to = body.find(close, from);
    if (to == std::string::npos) break;
    body.replace(from, to - from, "(hidden)");
  }
  return body;
}

}  // namespace

// Requests a single page and shapes it as a folder: common prefixes become folders, objects become
// files. Sorting therefore covers this page only; the caller gets the next one by passing
// next_continuation_token back in.
Result<S3DirSnapshot> s3_list_dir(const S3ConnectionArgs& conn, const std::optional<std::string>& path,
                                  const std::optional<std::string>& delimiter_arg,
                                  const std::optional<std::string>& continuation_token,
                                  std::optional<uint32_t> max_keys) {
  // Only a missing delimiter becomes "/"; an empty string from the caller is passed on as it is.
  const std::string delimiter = delimiter_arg.value_or("/");
  const auto start = Clock::now();
  trace(fmt::format("list_dir start endpoint={} region={} bucket={} path={}", conn.endpoint, conn.region,
                    conn.bucket, optional_quoted(path)));
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) {
    trace("build_bucket error: " + bucket.error().message);
    return fail("failed to create S3 bucket: ", bucket.error());
  }
  trace(fmt::format("bucket handle ready url={} ({})", (*bucket)->base_url(), elapsed_since(start)));

  std::string prefix;
  // A missing path, blank text and "/" all leave the prefix empty, which lists the bucket's root.
  // Otherwise, in bucket "b", the path "/b/docs" gives the key "docs" and the prefix "docs/".
  // Without the added slash the listing would also match keys such as "docs2/a.txt".
  if (path && !trim_unicode_space(*path).empty() && *path != "/") {
    prefix = s3_key_from_path(*path, conn.bucket);
    if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
  }

  trace(fmt::format("list_page request prefix={} delimiter={} continuation_token={}", quoted_text(prefix),
                    quoted_text(delimiter), optional_quoted(continuation_token)));
  const auto request_start = Clock::now();
  ListRequest lr;
  lr.prefix = prefix;
  lr.delimiter = delimiter;
  lr.continuation_token = continuation_token;
  lr.max_keys = max_keys.value_or(kDefaultMaxKeys);
  auto page = (*bucket)->list_page(lr);
  if (!page) {
    trace(fmt::format("list_page error after {}: {}", elapsed_since(request_start), page.error().message));
    return fail("failed to list S3 objects: ", page.error());
  }
  const size_t prefix_count = page->common_prefixes ? page->common_prefixes->size() : 0;
  trace(fmt::format("list_page OK in {} — status={} objects={} prefixes={} truncated={}",
                    elapsed_since(request_start), page->status, page->contents.size(), prefix_count,
                    page->is_truncated));

  // Replies carry full keys, so the prefix is cut off to get the shown name: with prefix "docs/",
  // "docs/a.txt" becomes "a.txt". The result is a view into the text passed in and must not
  // outlive it.
  const auto rest_of = [&](std::string_view text) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
  };
  S3DirSnapshot snap;
  if (page->common_prefixes) {
    for (const std::string& cp : *page->common_prefixes) {
      const std::string name = strip_trailing_slashes(rest_of(cp));
      // A prefix made of slashes alone below the listed folder, such as "docs//" under "docs/",
      // leaves no name to show.
      if (name.empty()) continue;
      S3DirEntry e;
      e.name = name;
      e.path = "/" + conn.bucket + "/" + strip_trailing_slashes(cp);
      e.is_dir = true;
      snap.entries.push_back(std::move(e));
    }
  }
  for (const S3Object& o : page->contents) {
    const std::string_view name = rest_of(o.key);
    // An object whose key equals the prefix, such as the "docs/" placeholder of a folder, would
    // otherwise appear as a nameless file inside that folder.
    if (name.empty()) continue;
    S3DirEntry e;
    e.name = std::string(name);
    e.path = "/" + conn.bucket + "/" + o.key;
    e.size = o.size;
    // A time in a form the parser does not accept gives nullopt, so the object is still listed,
    // just without a modification time.
    e.modified_ms = parse_s3_time_ms(o.last_modified);
    e.etag = o.etag;
    snap.entries.push_back(std::move(e));
  }
  if (snap.entries.size() > 1) {
    // Lower-case each name once, then a stable sort keeps the reply's order among equal keys.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(snap.entries.size());
    for (size_t i = 0; i < snap.entries.size(); ++i)
      keys.emplace_back(unicode_lower(snap.entries[i].name), i);
    // Folders come before files, and the lower-cased name decides within each group: the file
    // "a.txt" and the folders "Zoo" and "b" end up as "b", "Zoo", "a.txt".
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      const bool da = snap.entries[a.second].is_dir, db = snap.entries[b.second].is_dir;
      if (da != db) return da;
      return a.first < b.first;
    });
    // The comparator looks entries up by their original index, so they stay in place until the
    // sort is done and are only then moved out in key order.
    std::vector<S3DirEntry> sorted;
    sorted.reserve(keys.size());
    for (const auto& k : keys) sorted.push_back(std::move(snap.entries[k.second]));
    snap.entries = std::move(sorted);
  }

  snap.path = "/" + conn.bucket;
  if (!prefix.empty()) snap.path += "/" + strip_trailing_slashes(prefix);
  std::vector<std::string_view> pieces;
  // Splits the path at slashes and skips empty pieces. The min turns "not found" into the path's
  // length, so the last piece is taken and the loop ends. The views point into snap.path, which
  // must not change while pieces is in use.
  for (size_t i = 0; i < snap.path.size();) {
    const size_t j = std::min(snap.path.find('/', i), snap.path.size());
    if (j > i) pieces.push_back(std::string_view(snap.path).substr(i, j - i));
    i = j + 1;
  }
  // Joins all pieces but the last: "/b/docs/x" has the parent "/b/docs". The bucket's root has one
  // piece, so its parent_path stays unset.
  if (pieces.size() >= 2) {
    std::string parent;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) parent += "/" + std::string(pieces[i]);
    snap.parent_path = parent;
  }
  snap.is_truncated = page->is_truncated;
  snap.next_continuation_token = page->next_continuation_token;
  trace(fmt::format("list_dir done in {} total", elapsed_since(start)));
  return snap;
}

// A listing that fails is still a successful Result, with ok false and the cause in message. An
// error Result is returned only when the endpoint does not pass its check, before a request is
// made.
Result<S3TestResult> s3_test_connection(const S3ConnectionArgs& conn,
                                        const std::optional<std::string>& bucket_arg) {
  const auto start = Clock::now();
  trace(fmt::format("test_connection start endpoint={} region={} bucket={}", conn.endpoint, conn.region,
                    optional_quoted(bucket_arg)));
  const RegionChoice choice = s3_region_for_endpoint(conn.endpoint, conn.region);
  if (auto ok = check_s3_endpoint(choice.region.endpoint); !ok)
    return fail("failed to create bucket handle: ", ok.error());
  S3Bucket bucket(bucket_arg.value_or(std::string(kTestDefaultBucket)), choice.region,
                  SigV4Credentials{conn.access_key, conn.secret_key, {}});
  if (choice.path_style) bucket.set_path_style(true);
  bucket.set_request_timeout(s3_timeouts().connection_test);
  trace(fmt::format("test_connection requesting {} ({} elapsed)", bucket.base_url(), elapsed_since(start)));

  ListRequest lr;
  lr.delimiter = "/";
  lr.max_keys = kTestMaxKeys;
  auto page = bucket.list_page(lr);
  S3TestResult result;
  if (!page) {
    trace(fmt::format("test_connection FAILED after {}: {}", elapsed_since(start), page.error().message));
    result.message = "Failed to reach " + bucket.base_url() + ": " + page.error().message;
    return result;
  }
  trace(fmt::format("test_connection OK in {}", elapsed_since(start)));
  std::vector<std::string> keys;
  for (const S3Object& o : page->contents) {
    // The request asks for 5 keys; this holds the result to 5 even if the server sends more.
    if (keys.size() == kTestMaxKeys) break;
    keys.push_back(o.key);
  }
  result.ok = true;
  const bool no_prefixes = !page->common_prefixes || page->common_prefixes->empty();
  // The "empty" wording needs a bucket the caller named, since the default name would mean nothing
  // to them. Prefixes count as content: a bucket with only "docs/a.txt" answers with a common
  // prefix and no objects.
  if (bucket_arg && keys.empty() && no_prefixes)
    result.message = "Connected — bucket '" + *bucket_arg + "' exists but is empty";
  else
    result.message = "Connection successful";
  // Despite the field's name, these are the sampled object keys, not bucket names.
  result.buckets = std::move(keys);
  return result;
}

Result<std::vector<std::string>> parse_bucket_names(std::string_view body) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return fail(fmt::format("{} at offset {}", parsed.description(), parsed.offset));
  std::vector<std::string> names;
  bool seen_buckets = false;
  for (pugi::xml_node node : doc.document_element().children()) {
    if (node.type() != pugi::node_element || std::string_view(node.name()) != "Buckets") continue;
    // A second Buckets element is an error, even when the first one was empty.
    if (seen_buckets) return fail("duplicate field `Buckets`");
    seen_buckets = true;
    // Bucket elements must form one unbroken run. Other nodes before the first are ignored; after
    // it, another element or non-blank text ends the run, and a later Bucket is an error. So
    // Owner, Bucket, Bucket passes, while Bucket, Owner, Bucket fails.
    bool in_run = false, run_ended = false;
    for (pugi::xml_node child : node.children()) {
      const bool is_text = child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata;
      if (is_text) {
        if (in_run && !trim_unicode_space(child.value()).empty()) run_ended = true;
        continue;
      }
      if (child.type() != pugi::node_element) continue;
      if (std::string_view(child.name()) != "Bucket") {
        if (in_run) run_ended = true;
        continue;
      }
      if (run_ended) return fail("duplicate field `Bucket`");
      in_run = true;
      pugi::xml_node name = child.child("Name");
      // Only an absent Name is an error; a Name without text adds an empty string to the list.
      if (!name) return fail("missing field `Name`");
      names.emplace_back(name.text().as_string());
    }
  }
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(names.size());
  // Each name is lower-cased once and paired with its index. Names that differ only in case
  // compare equal and keep the reply's order, and the index then fetches the original spelling.
  for (size_t i = 0; i < names.size(); ++i) keys.emplace_back(unicode_lower(names[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const auto& k : keys) sorted.push_back(std::move(names[k.second]));
  return sorted;
}

Result<std::vector<std::string>> s3_list_buckets(const S3ConnectionArgs& conn_in) {
  const auto start = Clock::now();
  trace(fmt::format("list_buckets start endpoint={} region={}", conn_in.endpoint, conn_in.region));
  // The handle is built with an empty bucket whatever the caller filled in; the copy leaves the
  // caller's arguments untouched.
  S3ConnectionArgs conn = conn_in;
  conn.bucket.clear();
  auto bucket = s3_bucket_handle(conn);
  if (!bucket) {
    trace("list_buckets build_bucket error: " + bucket.error().message);
    return fail("failed to create S3 bucket: ", bucket.error());
  }
  auto reply = (*bucket)->list_buckets();
  if (!reply) {
    trace(
        fmt::format("list_buckets request error after {}: {}", elapsed_since(start), reply.error().message));
    return fail("failed to list buckets: ", reply.error());
  }
  // Worked out before the status check because the HTTP error trace needs it to decide whether the
  // body can be printed. The status still wins: a 403 with an undecodable body is reported as HTTP
  // 403, not as an encoding error.
  const std::optional<std::string> utf8_error = util::utf8_decode_error(reply->body);
  if (reply->status != 200) {
    trace(fmt::format("list_buckets HTTP {} after {}: {}", reply->status, elapsed_since(start),
                      utf8_error ? std::string("<non-utf8 body>") : without_access_key(reply->body)));
    return fail(fmt::format("list buckets returned HTTP {}", reply->status));
  }
  if (utf8_error) return fail("invalid UTF-8 in list-buckets response: " + *utf8_error);
  auto names = parse_bucket_names(reply->body);
  if (!names) {
    trace(fmt::format("list_buckets XML parse error: {}\nBody: {}", names.error().message,
                      without_access_key(reply->body)));
    return fail("failed to parse bucket list: ", names.error());
  }
  trace(fmt::format("list_buckets OK in {} — {} buckets", elapsed_since(start), names->size()));
  return names;
}

}  // namespace zorvyn::s3
