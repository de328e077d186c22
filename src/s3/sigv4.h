#pragma once
// AWS Signature Version 4 for S3 requests. Pure functions, no I/O: the transport hands over the
// request as it will be sent and adds the headers this returns. The canonical query string built
// here is also the one put on the wire, so what is signed is exactly what is sent.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvyn::s3 {

struct SigV4Credentials {
  std::string access_key;
  std::string secret_key;
  std::string session_token;  // empty: no x-amz-security-token
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using QueryList = std::vector<std::pair<std::string, std::string>>;

struct SigV4Request {
  std::string method;        // "GET", "PUT", ...
  std::string host;          // host[:port] exactly as in the Host header
  std::string encoded_path;  // already URI-encoded, e.g. "/bucket/a%20b.txt"
  QueryList query;           // raw (unencoded) names and values, any order
  HeaderList headers;        // extra headers to sign (Range, Content-Type, x-amz-*)
  std::string payload_hash;  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// S3's URI encoding: A-Z a-z 0-9 - _ . ~ kept, every other byte %XX (upper-case hex);
// "/" kept only when `keep_slash` (object key paths), encoded in query names and values.
std::string uri_encode(std::string_view text, bool keep_slash);

// Sorted, encoded "name=value&..." (an empty value still gets its "=").
std::string canonical_query(const QueryList& query);

// Hex helpers over OpenSSL.
std::string sha256_hex(std::string_view data);
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct SigV4Result {
  HeaderList headers_to_add;  // x-amz-date, x-amz-content-sha256, x-amz-security-token, Authorization
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
};

// Signs for service "s3" (or `service`) in `region` (may be empty: the scope then has an empty
// region part, which S3-compatible servers accept) at `amz_date` ("YYYYMMDDTHHMMSSZ").
SigV4Result sign_v4(const SigV4Request& request, const SigV4Credentials& credentials, std::string_view region,
                    std::string_view amz_date, std::string_view service = "s3");

// Current UTC time in the "YYYYMMDDTHHMMSSZ" form.
std::string amz_date_now();

}  // namespace zorvyn::s3
