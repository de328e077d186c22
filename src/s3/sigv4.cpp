/*
 * Turns a request and credentials into a Signature Version 4 signature and the headers that carry
 * it. The request is first reduced to one canonical text, with query pairs and headers encoded or
 * normalised and sorted. The SHA-256 of that text goes into a string to sign along with the time
 * and scope, and a key derived from the secret by chained HMACs signs it. No state is kept between
 * calls, and the intermediate texts are returned next to the signature.
 */
#include "s3/sigv4.h"

#include <algorithm>
#include <array>
#include <ctime>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "util/text.h"

namespace zorvyn::s3 {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

using Mac = std::array<unsigned char, 32>;

// The output array is exactly the 32 bytes an HMAC-SHA256 writes, so the reported length is not
// needed.
Mac hmac(std::string_view key, std::string_view data) {
  Mac out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

// Borrows the bytes of `m`, so the Mac must outlive the view; sign_v4 keeps each one in a named
// local.
std::string_view as_view(const Mac& m) { return {reinterpret_cast<const char*>(m.data()), m.size()}; }

// Header values are trimmed and inner runs of blanks collapse to one, as the canonical form asks.
std::string canonical_value(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank is written only once a later character arrives, which drops leading and trailing
    // runs: "  a \t b " becomes "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15: 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string canonical_query(const QueryList& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query) enc.emplace_back(uri_encode(k, false), uri_encode(v, false));
  // Sorting must follow encoding, because escapes change the order: raw "a-" precedes "a:", but
  // "a%3A" precedes "a-". Equal names are ordered by value.
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return util::hex_lower(md);
}

SigV4Result sign_v4(const SigV4Request& request, const SigV4Credentials& credentials, std::string_view region,
                    std::string_view amz_date, std::string_view service) {
  SigV4Result result;
  const bool s3 = service == "s3";
  result.headers_to_add.emplace_back("x-amz-date", std::string(amz_date));
  if (s3) result.headers_to_add.emplace_back("x-amz-content-sha256", request.payload_hash);
  if (!credentials.session_token.empty())
    result.headers_to_add.emplace_back("x-amz-security-token", credentials.session_token);

  std::vector<std::pair<std::string, std::string>> signed_headers;
  signed_headers.emplace_back("host", canonical_value(request.host));
  for (const auto& [k, v] : request.headers)
    signed_headers.emplace_back(util::ascii_lower(k), canonical_value(v));
  for (const auto& [k, v] : result.headers_to_add) signed_headers.emplace_back(k, canonical_value(v));
  // Stable, so repeated names keep their insertion order and their values join in that order
  // below.
  std::stable_sort(signed_headers.begin(), signed_headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string canonical_headers, signed_names;
  for (size_t i = 0; i < signed_headers.size(); ++i) {
    const auto& [k, v] = signed_headers[i];
    // Repeated names join their values with commas.
    if (i > 0 && signed_headers[i - 1].first == k) {
      // Drops the previous line's "\n" to extend it: "a:1\n" followed by a second "a" with value 2
      // gives "a:1,2\n". The name itself is listed only once.
      canonical_headers.pop_back();
      canonical_headers += ',' + v + '\n';
      continue;
    }
    canonical_headers += k + ':' + v + '\n';
    if (!signed_names.empty()) signed_names += ';';
    signed_names += k;
  }

  // Each header line already ends in "\n", so the one added here leaves the blank line that the
  // format requires before the signed names.
  result.canonical_request = request.method + '\n' + request.encoded_path + '\n' +
                             canonical_query(request.query) + '\n' + canonical_headers + '\n' + signed_names +
                             '\n' + request.payload_hash;

  const std::string_view date = amz_date.substr(0, 8);
  const std::string scope =
      std::string(date) + '/' + std::string(region) + '/' + std::string(service) + "/aws4_request";
  result.string_to_sign = "AWS4-HMAC-SHA256\n" + std::string(amz_date) + '\n' + scope + '\n' +
                          sha256_hex(result.canonical_request);

  // Each HMAC's output keys the next, binding the signing key to day, region and service; these
  // must match the parts of `scope`.
  const Mac k_date = hmac("AWS4" + credentials.secret_key, date);
  const Mac k_region = hmac(as_view(k_date), region);
  const Mac k_service = hmac(as_view(k_region), service);
  const Mac k_signing = hmac(as_view(k_service), "aws4_request");
  const Mac sig = hmac(as_view(k_signing), result.string_to_sign);
  result.signature = util::hex_lower(sig);

  // Added last because it contains the signature and so cannot be among the signed headers.
  result.headers_to_add.emplace_back(
      "Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key + '/' + scope +
                           ", SignedHeaders=" + signed_names + ", Signature=" + result.signature);
  return result;
}

std::string amz_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own struct, so concurrent calls share no buffer.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace zorvyn::s3
