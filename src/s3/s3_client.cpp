/*
 * Builds, signs and sends S3 requests over libcurl, and reads the XML that comes back. Bucket
 * methods fill a Request and hand it to Impl::perform, which calls perform_once and may repeat it;
 * target_for supplies the URL and the host and path to sign. During the transfer, curl calls the
 * on_* callbacks, which share one Transfer per attempt for the read offset, the reply and the
 * first callback error. An HTTP error status still counts as a reply, so callers must check the
 * status as well as the Result. Large uploads run several Impl handles at once, one per thread,
 * under locks local to that call.
 */
#include "s3/s3_client.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/libcurl.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::s3 {
namespace {

// Pause before the single repeat in Impl::perform; it blocks the calling thread.
constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr size_t kErrorBufferSize = CURL_ERROR_SIZE;

// Names are matched exactly and case-sensitively by known_s3_region, which derives the host from
// the name, so an entry must be spelled as it appears in the provider's host name.
constexpr std::string_view kAwsRegions[] = {
    "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",      "ca-central-1",
    "af-south-1",     "ap-east-1",      "ap-south-1",     "ap-northeast-1", "ap-northeast-2",
    "ap-northeast-3", "ap-southeast-1", "ap-southeast-2", "cn-north-1",     "cn-northwest-1",
    "eu-north-1",     "eu-central-1",   "eu-central-2",   "eu-west-1",      "eu-west-2",
    "eu-west-3",      "sa-east-1",      "il-central-1",   "me-central-1",   "me-south-1"};
constexpr std::string_view kSpacesRegions[] = {"nyc3", "ams3", "sgp1", "fra1"};
constexpr std::string_view kWasabiRegions[] = {
    "wa-us-east-1",      "wa-us-east-2",      "wa-us-central-1",  "wa-us-west-1", "wa-ca-central-1",
    "wa-eu-central-1",   "wa-eu-central-2",   "wa-eu-west-1",     "wa-eu-west-2", "wa-ap-northeast-1",
    "wa-ap-northeast-2", "wa-ap-southeast-1", "wa-ap-southeast-2"};

template <typename List>
bool contains(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// An endpoint split into the parts that target_for recombines; the host is kept apart because a
// bucket name may be put in front of it and because it is signed.
struct Endpoint {
  std::string scheme;     // "https"
  std::string host;       // host[:port]
  std::string base_path;  // "" or "/prefix" (no trailing "/")
};

// An endpoint without a scheme is taken as https; a trailing "/" is dropped.
Endpoint parse_endpoint(std::string_view text) {
  Endpoint ep;
  std::string_view rest = text;
  if (auto pos = rest.find("://"); pos != std::string_view::npos) {
    ep.scheme = std::string(rest.substr(0, pos));
    for (char& c : ep.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest.remove_prefix(pos + 3);
  } else {
    ep.scheme = "https";
  }
  const auto slash = rest.find('/');
  // Without a slash, the position is npos and substr takes the whole rest as the host.
  ep.host = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    ep.base_path = std::string(path);
  }
  // A default port is not part of the signed host.
  const auto strip = [&](std::string_view suffix) {
    // The host must be longer than the suffix, so stripping a port never leaves it empty.
    if (ep.host.size() > suffix.size() && ep.host.ends_with(suffix))
      ep.host.resize(ep.host.size() - suffix.size());
  };
  if (ep.scheme == "https") strip(":443");
  if (ep.scheme == "http") strip(":80");
  return ep;
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Returns "Code: Message" from an S3 error body, or just the code when there is no message.
// nullopt means the body is not XML or its root is not Error, which lets callers tell a reported
// error from some other unexpected reply.
std::optional<std::string> error_document(std::string_view body) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "Error") return std::nullopt;
  std::string code = root.child("Code").text().as_string();
  std::string message = root.child("Message").text().as_string();
  if (message.empty()) return code;
  return code + ": " + message;
}

// Why a reply is not the document `expected`, for error texts.
std::string unexpected_reply(long status, std::string_view body, std::string_view expected) {
  // A server's own error text says the most, so it is tried first.
  if (auto err = error_document(body)) return fmt::format("HTTP {} {}", status, *err);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  // This test comes before the parse result because pugixml also reports a failure for an empty
  // buffer, and its text would be less clear.
  if (body.empty()) return fmt::format("HTTP {} with an empty body instead of {}", status, expected);
  if (!parsed)
    return fmt::format("HTTP {}: reply is not XML ({} at offset {})", status, parsed.description(),
                       parsed.offset);
  return fmt::format("HTTP {}: reply is <{}>, not {}", status, doc.document_element().name(), expected);
}

// One request as the bucket methods describe it. The reader, writer and progress pointers are not
// owned and must stay valid until perform returns, including a possible second attempt with the
// same Request.
struct Request {
  std::string method = "GET";
  std::string key;       // object key ("" for the bucket itself)
  bool service = false;  // the service root (ListBuckets), no bucket in host or path
  QueryList query;
  HeaderList headers;  // signed
  uint64_t body_size = 0;
  const BodyReader* reader = nullptr;  // body source when body_size > 0 or method is PUT/POST
  // The default fits an empty body only; a method that sets body_size must also set this to the
  // body's hash or to kUnsignedPayload, since the value goes into the signature.
  std::string payload_hash = std::string(kEmptyPayloadHash);
  const BodyWriter* writer = nullptr;  // streams the reply body instead of keeping it
  // Checked only for a body kept in memory; a writer receives data without this limit.
  size_t max_body_bytes = 0;           // a kept body past this fails the request (0: unbounded)
  bool streams_body = false;           // the stall time-out only, no total time-out
  const std::function<void(uint64_t)>* progress = nullptr;
};

// State of one attempt, handed to the curl callbacks as their user pointer. perform_once makes a
// new one each time, so a repeated upload starts again at offset 0.
struct Transfer {
  const Request* req = nullptr;
  HttpReply* reply = nullptr;
  uint64_t offset = 0;
  bool answered = false;
  // Holds the real reason when a callback stops the transfer, because curl itself only learns that
  // it was aborted.
  std::optional<Error> callback_error;
};

// Curl passes one header line per call and treats any return value other than the full length as a
// failure, so ignored lines also return len.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new header block. Clearing here drops the headers of an interim reply
  // such as 100 Continue, leaving those of the final one. It also marks the request as answered,
  // which rules out a repeat in perform.
  if (line.starts_with("HTTP/")) {
    t->answered = true;
    t->reply->headers.clear();
    return len;
  }
  const auto colon = line.find(':');
  // Names are stored in lower case because HttpReply::header compares them exactly. The blank line
  // that ends the block has no colon and is skipped.
  if (colon != std::string_view::npos)
    t->reply->headers.emplace_back(util::ascii_lower(line.substr(0, colon)),
                                   trim_ascii(line.substr(colon + 1)));
  return len;
}

// May run many times per reply, with a chunk of arbitrary size each time. The chunk goes either to
// the writer or onto the kept body, never to both.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->req->writer) {
    if (auto r = (*t->req->writer)(std::string_view(data, len)); !r) {
      t->callback_error = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    // Tested before appending, so the kept body never grows past the limit: with a limit of 1000
    // and 900 bytes held, a chunk of 100 is accepted and one of 101 fails the request.
    if (t->req->max_body_bytes != 0 && t->reply->body.size() + len > t->req->max_body_bytes) {
      t->callback_error = Error{util::kListingTooLargeText};
      return CURL_WRITEFUNC_ERROR;
    }
    t->reply->body.append(data, len);
  }
  return len;
}

// Fills curl's upload buffer from the reader, never asking for more than the declared size: with
// body_size 100 and offset 90, a 64 KiB buffer still asks for 10 bytes. Returning 0 tells curl
// that the body is complete.
size_t on_read(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const uint64_t left = t->req->body_size - t->offset;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size * n));
  if (want == 0) return 0;
  auto got = (*t->req->reader)(t->offset, buf, want);
  if (!got) {
    t->callback_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  // A short read is fine, as curl calls again for the rest. Zero bytes while some are still due
  // would end the body before its announced length, so it becomes an error instead.
  if (*got == 0 || *got > want) {
    t->callback_error = Error{"the local file changed size while it was being sent"};
    return CURL_READFUNC_ABORT;
  }
  t->offset += *got;
  // Reports the total sent in this attempt, not the size of the chunk; after a rewind or a repeat,
  // the figure can be lower than the one before.
  if (t->req->progress && *t->req->progress) (*t->req->progress)(t->offset);
  return *got;
}

// Rewinds the upload for curl's own resend (after a redirect or an auth round, which we avoid,
// or a reused connection that closed).
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // An offset equal to body_size is accepted and means nothing is left to send. Refusing larger
  // ones keeps the subtraction in on_read from wrapping around.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > t->req->body_size)
    return CURL_SEEKFUNC_CANTSEEK;
  t->offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

// Checks the form of the address only and makes no connection. Text without a scheme passes as
// https, because it goes through the same parser that target_for uses.
Result<void> check_s3_endpoint(std::string_view endpoint) {
  const Endpoint ep = parse_endpoint(endpoint);
  if (ep.scheme != "http" && ep.scheme != "https")
    return fail(fmt::format("endpoint {} is not an http or https address", endpoint));
  if (ep.host.empty() || ep.host.find_first_of(" \t\r\n") != std::string::npos)
    return fail(fmt::format("endpoint {} names no valid host", endpoint));
  return {};
}

// Maps a region name to its endpoint and to the name used for signing, which can differ from the
// name given. nullopt means the name is not in the tables.
std::optional<S3Region> known_s3_region(std::string_view name) {
  if (contains(kAwsRegions, name)) {
    // "us-east-1" uses the host without a region, while "cn-north-1" becomes
    // "s3.cn-north-1.amazonaws.com.cn" with the suffix added below.
    std::string host = name == "us-east-1" ? "s3.amazonaws.com" : fmt::format("s3.{}.amazonaws.com", name);
    if (name.starts_with("cn-")) host += ".cn";
    return S3Region{std::string(name), "https://" + host, true};
  }
  if (contains(kSpacesRegions, name))
    return S3Region{std::string(name), fmt::format("https://{}.digitaloceanspaces.com", name), true};
  // Both spellings yield "ru-central1", since the region name is part of what gets signed.
  if (name == "yandex" || name == "ru-central1")
    return S3Region{"ru-central1", "https://storage.yandexcloud.net", true};
  if (contains(kWasabiRegions, name)) {
    const std::string_view bare = name.substr(3);  // Wasabi signs without the "wa-" prefix
    return S3Region{std::string(bare), fmt::format("https://s3.{}.wasabisys.com", bare), true};
  }
  return std::nullopt;
}

// Rounds up twice: first to the smallest size that keeps the upload within kMaxParts parts, then
// to a whole MiB. A needed size of 5,300,000 bytes becomes 6 MiB, or 6,291,456. Small uploads, and
// a size of 0, get kMinPartSize.
uint64_t multipart_part_size(uint64_t size) {
  const uint64_t needed = (size + kMaxParts - 1) / kMaxParts;
  constexpr uint64_t mib = 1ull << 20;
  return std::max(kMinPartSize, (needed + mib - 1) / mib * mib);
}

// Judges the reply by its root element rather than by its status, which is passed on in the page
// for the caller to check.
Result<ListPage> parse_list_page(long status, std::string_view body) {
  pugi::xml_document doc;
  const bool parsed = bool(doc.load_buffer(body.data(), body.size()));
  const pugi::xml_node root = doc.document_element();
  if (!parsed || std::string_view(root.name()) != "ListBucketResult")
    return fail(unexpected_reply(status, body, "a ListBucketResult"));
  // A server may answer with any number of entries whatever max-keys asked for.
  size_t entries = 0;
  // Objects and common prefixes count towards the same limit, and the count runs before any entry
  // is copied, so an oversized listing is refused without building the vectors.
  for (pugi::xml_node n : root.children())
    if (std::string_view name = n.name();
        (name == "Contents" || name == "CommonPrefixes") && ++entries > util::kMaxListingEntries)
      return fail(util::kListingTooLargeText);
  ListPage page;
  page.status = status;
  for (pugi::xml_node c : root.children("Contents")) {
    S3Object o;
    o.key = c.child("Key").text().as_string();
    o.last_modified = c.child("LastModified").text().as_string();
    if (pugi::xml_node e = c.child("ETag")) o.etag = e.text().as_string();
    // A missing or non-numeric Size reads as 0.
    o.size = c.child("Size").text().as_ullong();
    page.contents.push_back(std::move(o));
  }
  for (pugi::xml_node p : root.children("CommonPrefixes")) {
    // Created on the first prefix, so an unset value means that the reply had none.
    if (!page.common_prefixes) page.common_prefixes.emplace();
    page.common_prefixes->push_back(p.child("Prefix").text().as_string());
  }
  // Only the exact text "true" counts; a missing element means that this is the last page.
  page.is_truncated = std::string_view(root.child("IsTruncated").text().as_string()) == "true";
  if (pugi::xml_node tok = root.child("NextContinuationToken"))
    page.next_continuation_token = tok.text().as_string();
  return page;
}

// Returns the first match. The name must be passed in lower case, as on_header stores it.
std::optional<std::string> HttpReply::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

// Owns one curl easy handle, which is reused across requests to keep its connection open. Such a
// handle must not be used by two threads at once, so each helper thread in put_object_stream gets
// its own Impl.
struct S3Bucket::Impl {
  CURL* curl = nullptr;
  // A member because curl keeps a pointer to it, set anew by each perform_once.
  char errbuf[kErrorBufferSize] = {};
  ~Impl() {
    // A handle exists only after load_libcurl has succeeded, so the library table is not touched
    // for a bucket that was never used.
    if (curl) platform::libcurl().easy_cleanup(curl);
  }

  Result<HttpReply> perform(const S3Bucket& b, const Request& req);
  Result<HttpReply> perform_once(const S3Bucket& b, const Request& req, bool& answered);
};

S3Bucket::S3Bucket(std::string name, S3Region region, SigV4Credentials credentials)
    : name_(std::move(name)),
      region_(std::move(region)),
      credentials_(std::move(credentials)),
      impl_(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
S3Bucket::~S3Bucket() = default;

namespace {

// Host and path are returned next to the URL so that the signature covers exactly what is sent.
struct Target {
  std::string url;
  std::string host;
  std::string encoded_path;
};

Target target_for(const S3Bucket& b, const Request& req) {
  const Endpoint ep = parse_endpoint(b.region().endpoint);
  Target t;
  const bool virtual_host = !req.service && !b.path_style() && !b.name().empty();
  t.host = virtual_host ? b.name() + "." + ep.host : ep.host;
  std::string path = ep.base_path;
  if (!req.service && !virtual_host && !b.name().empty()) path += "/" + uri_encode(b.name(), false);
  // The second condition gives a bare host the path "/", while a path-style bucket without a key
  // stays "/photos" with no slash at the end.
  if (!req.key.empty() || path.empty()) path += "/" + uri_encode(req.key, true);
  t.encoded_path = path;
  t.url = ep.scheme + "://" + t.host + path;
  // The URL carries the query in canonical form, the form that the signature is computed over.
  if (const std::string q = canonical_query(req.query); !q.empty()) t.url += "?" + q;
  return t;
}

}  // namespace

// A request without a key addresses the bucket itself. The lone "/" of the virtual-host form is
// dropped, so both addressing styles return a URL that a key can be joined to with a slash.
std::string S3Bucket::base_url() const {
  Request req;
  Target t = target_for(*this, req);
  if (t.url.ends_with('/')) t.url.pop_back();
  return t.url;
}

// Repeats a request once, and only if no status line arrived. An HTTP error such as 503 is a reply
// and is returned at once. Body data follows the status line, so a writer that has already
// received bytes is not fed again from the start. A reader, however, must be able to serve offset
// 0 a second time.
Result<HttpReply> S3Bucket::Impl::perform(const S3Bucket& b, const Request& req) {
  bool answered = false;
  auto reply = perform_once(b, req, answered);
  if (!reply && !answered) {
    std::this_thread::sleep_for(kRetryDelay);
    reply = perform_once(b, req, answered);
  }
  return reply;
}

// Makes one attempt: sign, set the options, transfer, and translate the outcome. It sets answered
// so that perform can decide about a repeat.
Result<HttpReply> S3Bucket::Impl::perform_once(const S3Bucket& b, const Request& req, bool& answered) {
  ZORVYN_TRY(http, platform::load_libcurl());
  if (!curl) curl = http->easy_init();
  if (!curl) return fail("failed to start an HTTP client");
  // Clears the options of the previous request, such as NOBODY after a HEAD, but keeps open
  // connections for reuse.
  http->easy_reset(curl);
  errbuf[0] = '\0';

  const Target target = target_for(b, req);
  SigV4Request sreq{req.method, target.host, target.encoded_path, req.query, req.headers, req.payload_hash};
  // Signed anew for each attempt, so a repeat carries a current date.
  const SigV4Result signed_req = sign_v4(sreq, b.credentials_, b.region().name, amz_date_now());

  curl_slist* headers = nullptr;
  const auto add_header = [&](std::string_view k, std::string_view v) {
    // Curl copies the string, so the temporary may go; the returned head must be stored because
    // the first append creates the list.
    headers = http->slist_append(headers, fmt::format("{}: {}", k, v).c_str());
  };
  for (const auto& [k, v] : req.headers) add_header(k, v);
  for (const auto& [k, v] : signed_req.headers_to_add) add_header(k, v);
  // An empty value removes the header curl would add; neither is signed.
  headers = http->slist_append(headers, "Expect:");
  // Curl would label a POST as form data by default. The label is removed only when the caller
  // gave no content type, compared without regard to case.
  if (req.method == "POST" && std::none_of(req.headers.begin(), req.headers.end(), [](const auto& h) {
        return util::ascii_lower(h.first) == "content-type";
      }))
    headers = http->slist_append(headers, "Content-Type:");
  // Curl does not copy the list, so this owner has to outlive easy_perform; it also frees the list
  // on every return below.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_owner(headers, http->slist_free_all);

  HttpReply reply;
  Transfer t;
  t.req = &req;
  t.reply = &reply;
  const long timeout_ms = static_cast<long>(b.request_timeout().count());
  // Curl takes this window in whole seconds and reads 0 as "off", so it is rounded up and kept at
  // 1 or more: 1500 ms gives 2 s and 0 ms gives 1 s.
  const long stall_s = std::max(1L, static_cast<long>((b.stall_timeout().count() + 999) / 1000));
  http->easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  // Keeps curl from using signals for time-outs, which is required when several threads run
  // transfers.
  http->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Otherwise curl would collapse "/../" and "/./" inside a key, and the path sent would no longer
  // match the signed one.
  http->easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  http->easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // The signature is bound to this host and path, so a redirect is returned to the caller as a
  // plain 3xx status.
  http->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  http->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  http->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  http->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Below 1 byte/s over the window is curl's word for "nothing arrives".
  http->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  http->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                    req.streams_body ? stall_s : std::max(1L, (timeout_ms + 999) / 1000));
  // A large transfer may rightly take longer than any fixed total, so a streamed one is limited
  // only by connect time and stalls.
  if (!req.streams_body) http->easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  http->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  http->easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  http->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  http->easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  http->easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  http->easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);

  const bool has_body = req.method == "PUT" || req.method == "POST";
  if (req.method == "HEAD") {
    // Without this, curl would wait for the body announced by Content-Length, which a HEAD reply
    // never sends.
    http->easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method == "PUT") {
    http->easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    http->easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_size));
  } else if (req.method == "POST") {
    // No POSTFIELDS is set, so curl pulls the body through on_read, just as for a PUT.
    http->easy_setopt(curl, CURLOPT_POST, 1L);
    http->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_size));
  } else if (req.method != "GET") {
    // DELETE comes through here: a body-less request with only its method name replaced.
    http->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  static const BodyReader empty_reader = [](uint64_t, char*, size_t) -> Result<size_t> { return 0; };
  Request with_reader;
  if (has_body) {
    if (!req.reader) {
      with_reader = req;
      with_reader.reader = &empty_reader;
      t.req = &with_reader;
    }
    // Set even for an empty body, because curl's default read function would read from standard
    // input.
    http->easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    http->easy_setopt(curl, CURLOPT_READDATA, &t);
    http->easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
    http->easy_setopt(curl, CURLOPT_SEEKDATA, &t);
  }

  const CURLcode rc = http->easy_perform(curl);
  answered = t.answered;
  // Comes before the curl code, whose text would only say that a callback aborted the transfer.
  if (t.callback_error) return std::unexpected(*t.callback_error);
  if (rc != CURLE_OK) {
    // A streamed transfer has no total time-out: once connected, a time-out is a stall.
    curl_off_t connected_us = 0;
    http->easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_us);
    // The connect time tells a stall from a connection that was never made; the latter falls
    // through to curl's own text.
    if (req.streams_body && rc == CURLE_OPERATION_TIMEDOUT && connected_us > 0)
      return fail(fmt::format("the transfer stalled: no data for {} s", stall_s));
    std::string text = http->easy_strerror(rc);
    if (errbuf[0]) {
      text += ": ";
      text += errbuf;
    }
    return fail(std::move(text));
  }
  http->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

namespace {

// Makes a reader over bytes in memory. The view is captured without a copy, so both the body and
// storage must outlive the request. The offset must not exceed the body size, which on_read and
// on_seek ensure when body_size equals body.size().
const BodyReader* memory_reader(std::string_view body, BodyReader& storage) {
  storage = [body](uint64_t offset, char* buf, size_t len) -> Result<size_t> {
    const size_t n = std::min<size_t>(len, body.size() - offset);
    std::memcpy(buf, body.data() + offset, n);
    return n;
  };
  return &storage;
}

Result<void> check_key(std::string_view key) {
  // An empty key would address the bucket itself (PUT = CreateBucket, DELETE = DeleteBucket).
  if (key.empty()) return fail("remote path names no object");
  return {};
}

}  // namespace

// Fetches a single page. To read on, the caller passes the page's next_continuation_token in the
// next request for as long as is_truncated is set.
Result<ListPage> S3Bucket::list_page(const ListRequest& lr) {
  Request req;
  req.query.emplace_back("list-type", "2");
  req.query.emplace_back("prefix", lr.prefix);
  if (lr.delimiter) req.query.emplace_back("delimiter", *lr.delimiter);
  if (lr.continuation_token) req.query.emplace_back("continuation-token", *lr.continuation_token);
  if (lr.start_after) req.query.emplace_back("start-after", *lr.start_after);
  if (lr.max_keys) req.query.emplace_back("max-keys", std::to_string(*lr.max_keys));
  req.max_body_bytes = kMaxListPageBytes;
  auto reply = impl_->perform(*this, req);
  if (!reply) return std::unexpected(reply.error());
  return parse_list_page(reply->status, reply->body);
}

// Returns the raw reply without parsing it; the bucket name plays no part in the address.
Result<HttpReply> S3Bucket::list_buckets() {
  Request req;
  req.service = true;
  req.max_body_bytes = kMaxListPageBytes;
  return impl_->perform(*this, req);
}

// Keeps the whole object in memory with no size limit and under the total time-out; get_object_to
// suits large objects better.
Result<HttpReply> S3Bucket::get_object(std::string_view key) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  Request req;
  req.key = std::string(key);
  return impl_->perform(*this, req);
}

// The writer receives the body whatever the status, including the XML of an error reply, so the
// caller must check the returned status before using what was written.
Result<long> S3Bucket::get_object_to(std::string_view key, const BodyWriter& writer) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  Request req;
  req.key = std::string(key);
  req.writer = &writer;
  req.streams_body = true;
  auto reply = impl_->perform(*this, req);
  if (!reply) return std::unexpected(reply.error());
  return reply->status;
}

// A HEAD reply has no body, so even a failure is described by status and headers alone.
Result<HttpReply> S3Bucket::head_object(std::string_view key) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  Request req;
  req.method = "HEAD";
  req.key = std::string(key);
  return impl_->perform(*this, req);
}

Result<long> S3Bucket::put_object(std::string_view key, std::string_view body,
                                  std::string_view content_type) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  BodyReader storage;
  Request req;
  req.method = "PUT";
  req.key = std::string(key);
  req.headers.emplace_back("Content-Type", std::string(content_type));
  req.body_size = body.size();
  req.reader = memory_reader(body, storage);
  req.payload_hash = sha256_hex(body);
  // Up to and including 1 MiB, the total time-out applies; above that, only the stall limit does.
  req.streams_body = body.size() > (1u << 20);
  auto reply = impl_->perform(*this, req);
  if (!reply) return std::unexpected(reply.error());
  return reply->status;
}

// Uploads in one PUT up to kMultipartThreshold and in parts above it. The returned status is that
// of the step that decided the outcome. In the multipart case, reader and progress may be called
// from helper threads, though neither is called by two threads at once.
Result<long> S3Bucket::put_object_stream(std::string_view key, uint64_t size, const BodyReader& reader,
                                         std::string_view content_type,
                                         const std::function<void(uint64_t)>& progress) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  if (size <= kMultipartThreshold) {
    Request req;
    req.method = "PUT";
    req.key = std::string(key);
    req.headers.emplace_back("Content-Type", std::string(content_type));
    req.body_size = size;
    req.reader = &reader;
    // The hash would have to be known before the first byte is sent, which would mean reading the
    // whole source twice.
    req.payload_hash = std::string(kUnsignedPayload);
    req.streams_body = true;
    req.progress = &progress;
    auto reply = impl_->perform(*this, req);
    if (!reply) return std::unexpected(reply.error());
    return reply->status;
  }

  // Multipart: initiate, send the parts in order, complete; abort on any failure so the server
  // drops the parts it holds (a server without abort support answers 405, which changes nothing).
  Request init;
  init.method = "POST";
  init.key = std::string(key);
  init.query.emplace_back("uploads", "");
  init.headers.emplace_back("Content-Type", std::string(content_type));
  auto started = impl_->perform(*this, init);
  if (!started) return std::unexpected(started.error());
  pugi::xml_document doc;
  doc.load_buffer(started->body.data(), started->body.size());
  const pugi::xml_node root = doc.document_element();
  // Nothing needs aborting yet, as no upload id has been received.
  if (started->status != 200 || std::string_view(root.name()) != "InitiateMultipartUploadResult") {
    if (started->status != 200) return started->status;
    return fail(unexpected_reply(started->status, started->body, "an InitiateMultipartUploadResult"));
  }
  const std::string upload_id = root.child("UploadId").text().as_string();

  // The result is ignored so that the caller sees the failure that led here. It uses impl_, so it
  // may run only once the part threads have been joined.
  const auto abort_upload = [&] {
    Request abort;
    abort.method = "DELETE";
    abort.key = std::string(key);
    abort.query.emplace_back("uploadId", upload_id);
    (void)impl_->perform(*this, abort);
  };

  // Parts go up on a few connections at once, as other S3 clients do; the reader is still
  // called by one thread at a time, and progress is the sum over all parts.
  const uint64_t part_size = multipart_part_size(size);
  // Rounded up, so the last part holds the remainder: 20 MiB plus 1 byte in 8 MiB parts makes 3
  // parts, the last of 4 MiB plus 1 byte.
  const uint64_t part_count = (size + part_size - 1) / part_size;
  // What the part threads share.
  struct Parts {
    // Both vectors get their full size up front and are indexed by part, so parts may finish in
    // any order.
    explicit Parts(uint64_t count) : sent(count, 0), etags(count) {}
    Mutex mutex;
    uint64_t next GUARDED_BY(mutex) = 0;
    uint64_t total_sent GUARDED_BY(mutex) = 0;
    std::vector<uint64_t> sent GUARDED_BY(mutex);
    std::vector<std::string> etags GUARDED_BY(mutex);
    std::optional<Error> error GUARDED_BY(mutex);
    std::optional<long> status GUARDED_BY(mutex);
  } parts(part_count);
  // Separate from parts.mutex so that a slow read does not block progress updates or the handing
  // out of parts. on_read calls progress after the reader has returned, so the two locks are not
  // nested.
  Mutex read_mutex;

  // Run by each thread with its own handle. It takes the next unsent part until none are left or
  // some thread has recorded a failure; parts already under way elsewhere still run to their end.
  const auto send_parts = [&](Impl& impl) {
    while (true) {
      uint64_t index;
      {
        MutexLock lock(parts.mutex);
        if (parts.error || parts.status || parts.next == part_count) return;
        index = parts.next++;
      }
      const uint64_t start = index * part_size;
      // Shifts an offset within the part to one in the source: in part index 2 with 8 MiB parts,
      // offset 100 reads at 16,777,316.
      const BodyReader part_reader = [&, start](uint64_t off, char* buf, size_t n) {
        MutexLock lock(read_mutex);
        return reader(start + off, buf, n);
      };
      const std::function<void(uint64_t)> part_progress = [&, index](uint64_t sent) {
        MutexLock lock(parts.mutex);
        // Replaces this part's old figure instead of adding to it, so a resend that starts over is
        // not counted twice. With a total of 30, of which this part had 10, a report of 15 gives
        // 35.
        parts.total_sent = parts.total_sent - parts.sent[index] + sent;
        parts.sent[index] = sent;
        // Called with the lock held, which keeps the totals in order; the callback should
        // therefore return quickly.
        if (progress) progress(parts.total_sent);
      };
      Request part;
      part.method = "PUT";
      part.key = std::string(key);
      // S3 numbers parts from 1, while index starts at 0.
      part.query.emplace_back("partNumber", std::to_string(index + 1));
      part.query.emplace_back("uploadId", upload_id);
      part.body_size = std::min(part_size, size - start);
      part.reader = &part_reader;
      part.payload_hash = std::string(kUnsignedPayload);
      part.streams_body = true;
      part.progress = &part_progress;
      // An exception that left a thread function would end the process, and one on the calling
      // thread would unwind past helpers not yet joined, with the same result. Both are recorded
      // as an ordinary error instead.
      const Result<HttpReply> sent = [&]() -> Result<HttpReply> {
        try {
          return impl.perform(*this, part);
        } catch (const std::exception& e) {
          return fail(std::string("part upload failed: ") + e.what());
        }
      }();
      MutexLock lock(parts.mutex);
      if (!sent) {
        // Only the first error is kept; later ones are often just a consequence of it.
        if (!parts.error) parts.error = sent.error();
        return;
      }
      if (sent->status != 200) {
        if (!parts.status) parts.status = sent->status;
        return;
      }
      // Kept as received, quotes included, because the completion request must repeat it for this
      // part.
      parts.etags[index] = sent->header("etag").value_or("");
    }
  };
  {
    // The calling thread serves one connection itself, hence the minus one. Any size above the
    // threshold has at least one part, so the subtraction does not wrap; two parts start at most
    // one helper.
    const auto helpers = static_cast<size_t>(std::min<uint64_t>(kUploadConnections, part_count) - 1);
    // Each Impl sits behind a pointer so that its address stays valid for its thread when the
    // vector grows. Declared before the threads, the handles are also destroyed after them.
    std::vector<std::unique_ptr<Impl>> handles;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i) {
      handles.push_back(std::make_unique<Impl>());
      threads.emplace_back(send_parts, std::ref(*handles.back()));
    }
    send_parts(*impl_);
    // The threads refer to locals of this call, so all of them must end before it goes on.
    for (std::thread& t : threads) t.join();
  }
  std::optional<Error> part_error;
  std::optional<long> part_status;
  std::string complete = "<CompleteMultipartUpload>";
  {
    MutexLock lock(parts.mutex);
    part_error = std::move(parts.error);
    part_status = parts.status;
    // The list must be in ascending part order, which the index gives regardless of who finished
    // first. After a failure the text is simply discarded.
    for (uint64_t i = 0; i < part_count; ++i)
      complete +=
          fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1, parts.etags[i]);
  }
  // A transport or reader error takes precedence over an HTTP status if different threads recorded
  // both.
  if (part_error) {
    abort_upload();
    return std::unexpected(*part_error);
  }
  if (part_status) {
    abort_upload();
    return *part_status;
  }
  complete += "</CompleteMultipartUpload>";

  BodyReader storage;
  Request finish;
  finish.method = "POST";
  finish.key = std::string(key);
  finish.query.emplace_back("uploadId", upload_id);
  finish.headers.emplace_back("Content-Type", "application/xml");
  finish.body_size = complete.size();
  finish.reader = memory_reader(complete, storage);
  // This small document is in memory, so it is signed with its real hash, unlike the parts.
  finish.payload_hash = sha256_hex(complete);
  // Completing a large upload can take the server a while; it keeps the connection busy.
  finish.streams_body = true;
  auto done = impl_->perform(*this, finish);
  if (!done) {
    abort_upload();
    return std::unexpected(done.error());
  }
  if (done->status != 200) {
    abort_upload();
    return done->status;
  }
  pugi::xml_document result;
  result.load_buffer(done->body.data(), done->body.size());
  // S3 may send status 200 before the work is done and then report an error in the body, so only
  // this root element confirms that the object exists.
  if (std::string_view(result.document_element().name()) != "CompleteMultipartUploadResult") {
    abort_upload();
    return fail(unexpected_reply(done->status, done->body, "a CompleteMultipartUploadResult"));
  }
  return done->status;
}

// Copies within this bucket on the server, without the data passing through here. A Result error
// means that no usable reply came; a refusal by the server is told through done and error_text.
Result<CopyReply> S3Bucket::copy_object(std::string_view source_key, std::string_view dest_key) {
  if (auto k = check_key(source_key); !k) return std::unexpected(k.error());
  if (auto k = check_key(dest_key); !k) return std::unexpected(k.error());
  std::string_view src = source_key;
  // One leading slash is dropped because the bucket name and a "/" are put in front: "/a" in
  // bucket "photos" becomes "photos/a". The destination key is used unchanged.
  if (src.starts_with('/')) src.remove_prefix(1);
  Request req;
  req.method = "PUT";
  req.key = std::string(dest_key);
  req.headers.emplace_back("x-amz-copy-source", uri_encode(name_, false) + "/" + uri_encode(src, true));
  auto reply = impl_->perform(*this, req);
  if (!reply) return std::unexpected(reply.error());
  CopyReply out;
  out.status = reply->status;
  pugi::xml_document doc;
  doc.load_buffer(reply->body.data(), reply->body.size());
  // A copy can also fail after status 200 was sent, so both the status and the root element must
  // be right.
  out.done = reply->status == 200 && std::string_view(doc.document_element().name()) == "CopyObjectResult";
  if (!out.done) {
    // The server's own error comes first, with the status added only if it is not 200. A 200
    // without an error document is described by its content, and anything else by its status
    // alone.
    if (auto err = error_document(reply->body))
      out.error_text = reply->status == 200 ? *err : fmt::format("HTTP {} {}", reply->status, *err);
    else if (reply->status == 200)
      out.error_text = unexpected_reply(reply->status, reply->body, "a CopyObjectResult");
    else
      out.error_text = fmt::format("HTTP {}", reply->status);
  }
  return out;
}

// The status is returned without being judged; S3 answers 204 even if the key did not exist, so
// success does not prove that something was deleted.
Result<long> S3Bucket::delete_object(std::string_view key) {
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  Request req;
  req.method = "DELETE";
  req.key = std::string(key);
  auto reply = impl_->perform(*this, req);
  if (!reply) return std::unexpected(reply.error());
  return reply->status;
}

}  // namespace zorvyn::s3
