/*
 * Looks up a newer release in an HTTPS manifest, downloads its package, checks the signature and
 * replaces the AppImage file. The page's calls enter through run_updater_command: a check turns
 * the manifest into an offer kept under a number, a download fetches that offer's URL, and an
 * install verifies the bytes before writing them. Offers and packages wait in two maps behind one
 * mutex and share one counter, so a check must come before a download, and a separate install
 * needs the numbers of both. The mutex is not held during transfers or installs. One process-wide
 * flag stops transfers under way.
 */
#include "desktop/updater.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_context.h"
#include "platform/atomic_file.h"
#include "platform/libcurl.h"
#include "util/base64.h"
#include "util/mutex.h"
#include "util/test_settings.h"

namespace zorvyn::desktop {
namespace {

using nlohmann::json;

constexpr std::string_view kEndpoint = ZORVYN_UPDATER_ENDPOINT;
constexpr std::string_view kPubkey = ZORVYN_UPDATER_PUBKEY;

// The build's values; a dev/test build may take the tests' own server and key instead.
std::string endpoint() {
  return util::test_setting("ZORVYN_UPDATER_ENDPOINT").value_or(std::string(kEndpoint));
}
std::string pubkey() { return util::test_setting("ZORVYN_UPDATER_PUBKEY").value_or(std::string(kPubkey)); }
// A stalled server must not hang the check forever; downloads only need to keep moving.
constexpr long kCheckTimeoutSeconds = 30;
// Curl gives up once a transfer stays below 1 byte a second for 60 seconds. A package download
// gets no total time limit, so a slow but moving one can finish.
constexpr long kLowSpeedBytes = 1, kLowSpeedSeconds = 60;

// The views point into `text`, which must outlive them. Empty lines are kept because
// verify_minisign picks lines by position, but a final newline adds none: "a\r\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Takes the raw 32-byte key and 64-byte signature. The digest argument stays null because Ed25519
// does its own hashing and takes the message in one call. A key OpenSSL rejects is null and ends
// the chain as false, and so does any result other than 1, since errors may be negative.
bool ed25519_verify(std::string_view pk, std::string_view sig, std::string_view msg) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(pk.data()), pk.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  // Both free functions accept null, so the failure paths need no branch of their own.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Parses "1.2.3" or "1.2.3-rc.1" (a leading "v" allowed).
struct Version {
  long parts[3] = {0, 0, 0};
  std::string pre;
  // Stays false until all three numbers are read; numbers read before a failure keep their values.
  bool valid = false;
};

Version parse_version(std::string_view s) {
  Version v;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // The build part goes first, so that a dash inside it does not start a pre-release: "1.2.3+a-b"
  // has an empty `pre`, while "v1.2.3-rc.1+5" gives 1, 2, 3 and "rc.1".
  const auto plus = s.find('+');
  s = s.substr(0, plus);
  const auto dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = s.find('.');
    std::string_view num = s.substr(0, dot);
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v.parts[i]);
    // The number must fill its whole piece: "2x" stops early, and an empty piece or one too large
    // for a long fails. A minus sign cannot get here, as the text was already cut at the first
    // dash.
    if (ec != std::errc() || p != num.data() + num.size() || num.empty()) return v;
    if (dot == std::string_view::npos) {
      if (i != 2) return v;
      s = {};
    } else {
      if (i == 2) return v;
      s.remove_prefix(dot + 1);
    }
  }
  v.valid = true;
  return v;
}

// Checks the layout and the digits, not whether a month or an hour is in range.
bool valid_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto digits = [&](size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  // The length test comes before the single characters are indexed, and it also leaves at least
  // one character for the zone.
  if (!(digits(0, 4) && s.size() > 19 && s[4] == '-' && digits(5, 2) && s[7] == '-' && digits(8, 2) &&
        (s[10] == 'T' || s[10] == 't' || s[10] == ' ') && digits(11, 2) && s[13] == ':' && digits(14, 2) &&
        s[16] == ':' && digits(17, 2)))
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  // The length test guards the indexing after it. For "2024-01-02T03:04:05.5+02:00" the fraction
  // ends at i = 21, and the six characters of "+02:00" make up the full 27.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(i + 1, 2) && s[i + 3] == ':' &&
         digits(i + 4, 2);
}

// ---- HTTP ---------------------------------------------------------------------------------------

std::atomic<bool> g_abort_transfers{false};

// curl calls this about once a second even while nothing arrives: a non-zero answer aborts.
int abort_if_asked(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return g_abort_transfers.load() ? 1 : 0;
}

struct Download {
  std::string body;
  std::function<void(size_t)> on_chunk;
};

size_t collect(char* p, size_t size, size_t n, void* ud) {
  auto* d = static_cast<Download*>(ud);
  d->body.append(p, size * n);
  if (d->on_chunk) d->on_chunk(size * n);
  // Any other count than the one received would make curl fail the transfer.
  return size * n;
}

// Blocks until the transfer ends and keeps the whole body in memory. `bounded` adds the total time
// limit used for the manifest. A given `on_start` costs an extra request for the headers, made
// before the real one.
Result<std::string> http_get(const std::string& url, bool bounded, std::function<void(size_t)> on_chunk = {},
                             std::function<void(std::optional<long long>)> on_start = {}) {
  ZORVYN_TRY(curl, platform::load_libcurl());
  CURL* c = curl->easy_init();
  if (!c) return fail("failed to start an HTTP request");
  Download d{{}, std::move(on_chunk)};
  curl->easy_setopt(c, CURLOPT_URL, url.c_str());
  curl->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so their targets need the same limit: one that leads to plain http
  // ends the transfer.
  curl->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps curl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl->easy_setopt(c, CURLOPT_WRITEDATA, &d);
  // Curl copies string options, so the temporary may die at the end of this statement.
  curl->easy_setopt(c, CURLOPT_USERAGENT, fmt::format("Zorvyn/{}", kVersion).c_str());
  const auto test_ca = util::test_setting("ZORVYN_TEST_CA_FILE");
  if (test_ca) curl->easy_setopt(c, CURLOPT_CAINFO, test_ca->c_str());
  if (bounded) curl->easy_setopt(c, CURLOPT_TIMEOUT, kCheckTimeoutSeconds);
  curl->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_if_asked);
  // Curl leaves progress calls off by default; without this line abort_if_asked would never run.
  curl->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (on_start) {
    // Asks for the headers alone to learn the size before the first chunk. A failure here only
    // makes the size unknown, and the real request below decides the outcome. Curl reports an
    // unknown length as -1.
    curl->easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (curl->easy_perform(c) == CURLE_OK) {
      curl_off_t len = -1;
      curl->easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      on_start(len >= 0 ? std::optional<long long>(len) : std::nullopt);
    } else {
      on_start(std::nullopt);
    }
    curl->easy_setopt(c, CURLOPT_NOBODY, 0L);
    // The header request changed the method to HEAD; this puts GET back on the same handle.
    curl->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl->easy_perform(c);
  long status = 0;
  curl->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl->easy_cleanup(c);
  if (rc != CURLE_OK) return fail(curl->easy_strerror(rc));
  // Curl counts a delivered error page as a success here, so the status needs its own test.
  if (status < 200 || status > 299) return fail(fmt::format("server answered HTTP {}", status));
  return std::move(d.body);
}

// ---- handles the page holds between calls ---------------------------------------------------------

Mutex registry_mu;
// Entries are not removed, so the page can download or install the same offer again.
std::map<long, UpdateOffer> offers GUARDED_BY(registry_mu);
// Each package stays in memory until an install takes it out.
std::map<long, std::string> packages GUARDED_BY(registry_mu);
// Shared by both maps, so an offer and a package never have the same number. It starts at 1, which
// leaves -1 free for "no number given".
long next_rid GUARDED_BY(registry_mu) = 1;

// A missing key, a non-integer value or arguments that are no object give -1, which neither map
// holds.
long get_rid(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_number_integer() ? it->get<long>() : -1;
}

Result<json> check() {
  const std::string url = endpoint();
  if (url.empty()) return fail("Updater does not have any endpoints set.");
  if (!url.starts_with("https://"))
    return fail("The configured updater endpoint must use a secure protocol like `https`.");
  auto body = http_get(url, true);
  if (!body) return fail("Could not fetch a valid release JSON from the remote");
  auto offer = evaluate_manifest(*body, kVersion);
  if (!offer) return std::unexpected(offer.error());
  // A null result tells the page that there is nothing newer.
  if (!*offer) return json(nullptr);
  MutexLock lock(registry_mu);
  const long rid = next_rid++;
  json out = {{"rid", rid},
              {"currentVersion", kVersion},
              {"version", (*offer)->version},
              {"date", (*offer)->date},
              {"body", (*offer)->body},
              {"rawJson", (*offer)->raw}};
  // Moved only after the reply has copied its fields, since the move empties the offer.
  offers.emplace(rid, std::move(**offer));
  return out;
}

// Sends "Started" once, with the length or null, then one "Progress" per chunk with that chunk's
// own size, not a running total. The caller sends "Finished", because its moment depends on the
// command.
Result<std::string> download(const UpdateOffer& offer, const std::function<void(const json&)>& on_event) {
  if (!offer.url.starts_with("https://")) return fail("the update package must be served over https");
  auto bytes = http_get(
      offer.url, false,
      [&](size_t n) {
        on_event({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
      },
      [&](std::optional<long long> len) {
        on_event({{"event", "Started"}, {"data", {{"contentLength", len ? json(*len) : json(nullptr)}}}});
      });
  if (!bytes) return fail("failed to download the update: ", bytes.error());
  return bytes;
}

Result<void> install(const UpdateOffer& offer, const std::string& package) {
  return install_package(offer, package, pubkey());
}

}  // namespace

// Nothing clears the flag, so transfers started later end as well.
void abort_updater_downloads() { g_abort_transfers.store(true); }

Result<void> install_package(const UpdateOffer& offer, std::string_view package, std::string_view pubkey) {
  // Comes before any write, so bytes that fail the check never reach the disk.
  if (auto v = verify_minisign(package, offer.signature, pubkey); !v) return v;
  // Also ensures that APPIMAGE is set and not empty before it is used as the path below.
  if (!updater_supported()) return fail("Failed to install package");
  // Verified: replace the AppImage atomically (it keeps its executable mode).
  if (!platform::write_file_atomic(std::getenv("APPIMAGE"), package, {0755, {}}))
    return fail("Failed to install package");
  return {};
}

// Answers -1, 0 or 1. Numbers compare as numbers, so "1.10.0" is newer than "1.9.9" (10 against
// 9); build parts do not count, so "1.2.3+5" equals "1.2.3".
int compare_versions(std::string_view a, std::string_view b) {
  const Version x = parse_version(a), y = parse_version(b);
  for (int i = 0; i < 3; ++i)
    if (x.parts[i] != y.parts[i]) return x.parts[i] < y.parts[i] ? -1 : 1;
  if (x.pre == y.pre) return 0;
  if (x.pre.empty()) return 1;  // a release is newer than its pre-releases
  if (y.pre.empty()) return -1;
  return x.pre < y.pre ? -1 : 1;
}

// Three outcomes: an error for a malformed manifest, an empty optional when its version is not
// newer than `current`, otherwise the offer.
Result<std::optional<UpdateOffer>> evaluate_manifest(std::string_view body, std::string_view current,
                                                     std::string_view platform) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and takes the error
  // path below.
  json m = json::parse(body, nullptr, false);
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string() ||
      !parse_version(m["version"].get<std::string>()).valid)
    return fail("Could not fetch a valid release JSON from the remote");
  UpdateOffer o;
  o.version = m["version"].get<std::string>();
  if (auto it = m.find("notes"); it != m.end() && it->is_string()) o.body = it->get<std::string>();
  if (auto it = m.find("pub_date"); it != m.end() && !it->is_null()) {
    // A value that is not a string is turned into its JSON text, so that the error can show it: 5
    // is refused as "5".
    const std::string d = it->is_string() ? it->get<std::string>() : it->dump();
    if (!valid_rfc3339(d)) return fail(fmt::format("invalid value for `pub_date`: {}", d));
    o.date = d;
  }
  auto plats = m.find("platforms");
  if (plats == m.end() || !plats->is_object() || !plats->contains(std::string(platform)))
    return fail(fmt::format("the platform `{}` was not found in the response `platforms` object", platform));
  const json& entry = (*plats)[std::string(platform)];
  if (!entry.contains("signature") || !entry["signature"].is_string())
    return fail("the `signature` field was not set on the updater response");
  if (!entry.contains("url") || !entry["url"].is_string())
    return fail("the `url` field was not set on the updater response");
  o.signature = entry["signature"].get<std::string>();
  o.url = entry["url"].get<std::string>();
  // Done after the last read from `m`, which the move leaves null.
  o.raw = std::move(m);
  // Compared only after the fields were checked, so a malformed manifest is an error even when its
  // version is old.
  if (compare_versions(o.version, current) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(o));
}

// Both base64 arguments hold a whole text file, whose second line is base64 again. That line
// decodes to 2 bytes of algorithm and 8 of key id, then 32 bytes of key (42 in all) or 64 of
// signature (74). Two signatures must match: one over the data, one over the comment.
Result<void> verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view pubkey_b64) {
  auto pub_text = util::base64_decode_standard(pubkey_b64);
  if (!pub_text) return fail("invalid public key: ", pub_text.error());
  const auto pub_lines = lines_of(*pub_text);
  if (pub_lines.size() < 2) return fail("invalid public key: missing key line");
  auto pub = util::base64_decode_standard(pub_lines[1]);
  if (!pub || pub->size() != 42 || pub->substr(0, 2) != "Ed") return fail("invalid public key");

  auto sig_text = util::base64_decode_standard(signature_b64);
  if (!sig_text) return fail("invalid signature: ", sig_text.error());
  const auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() < 4) return fail("invalid signature: incomplete signature file");
  auto sig = util::base64_decode_standard(sig_lines[1]);
  if (!sig || sig->size() != 74) return fail("invalid signature: bad signature line");
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("invalid signature: unknown algorithm");
  // Comparing the ids first gives a mismatched key its own error text instead of a general
  // verification failure.
  if (sig->substr(2, 8) != pub->substr(2, 8))
    return fail("the signature was made with a different key than the configured one");
  const std::string_view pk = std::string_view(*pub).substr(10, 32);
  const std::string_view raw_sig = std::string_view(*sig).substr(10, 64);
  // "ED" signs the BLAKE2b-512 hash of the data, "Ed" the data itself. The digest is a named
  // string because the view passed below points into it.
  const std::string digest = alg == "ED" ? blake2b512(data) : std::string();
  if (!ed25519_verify(pk, raw_sig, alg == "ED" ? std::string_view(digest) : data))
    return fail("signature verification failed: the package does not match its signature");

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!sig_lines[2].starts_with(kTrusted)) return fail("invalid signature: missing trusted comment");
  auto global = util::base64_decode_standard(sig_lines[3]);
  if (!global || global->size() != 64) return fail("invalid signature: bad global signature");
  // The second signature covers the first one's 64 bytes followed by the comment without its
  // prefix, which ties the comment to this very signature.
  std::string signed_comment(raw_sig);
  signed_comment += sig_lines[2].substr(kTrusted.size());
  if (!ed25519_verify(pk, *global, signed_comment))
    return fail("signature verification failed: the trusted comment was altered");
  return {};
}

bool updater_supported() {
  const char* app = std::getenv("APPIMAGE");
  if (!app || !*app) return false;
  std::error_code ec;
  const std::filesystem::path p(app);
  // Write access is tested on the folder, not on the file. A bare file name has an empty parent
  // path, which access() refuses. Passing `ec` keeps file system errors from throwing.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.parent_path().c_str(), W_OK) == 0;
}

// Runs the command to its end on the calling thread, and `on_event` is called on that thread too.
Result<json> run_updater_command(std::string_view name, const json& args,
                                 const std::function<void(const json&)>& on_event) {
  const auto offer_for = [&](const char* key) -> Result<UpdateOffer> {
    MutexLock lock(registry_mu);
    auto it = offers.find(get_rid(args, key));
    if (it == offers.end()) return fail("update not found: check for updates again");
    // Returns a copy, so the mutex is free during a long download and other commands can go on.
    return it->second;
  };
  if (name == "plugin:updater|check") return check();
  if (name == "plugin:updater|download" || name == "plugin:updater|download_and_install") {
    auto offer = offer_for("rid");
    if (!offer) return std::unexpected(offer.error());
    auto bytes = download(*offer, on_event);
    if (!bytes) return std::unexpected(bytes.error());
    if (name == "plugin:updater|download") {
      on_event({{"event", "Finished"}});
      MutexLock lock(registry_mu);
      const long rid = next_rid++;
      packages.emplace(rid, std::move(*bytes));
      // The page gets only this number and passes it back as "bytesRid" to install.
      return json(rid);
    }
    // "Finished" tells the page the update is in place: never before the package verified.
    if (auto r = install(*offer, *bytes); !r) return std::unexpected(r.error());
    on_event({{"event", "Finished"}});
    return json(nullptr);
  }
  if (name == "plugin:updater|install") {
    auto offer = offer_for("updateRid");
    if (!offer) return std::unexpected(offer.error());
    std::string bytes;
    {
      // The inner block ends the lock before the package is verified and written.
      MutexLock lock(registry_mu);
      auto it = packages.find(get_rid(args, "bytesRid"));
      if (it == packages.end()) return fail("invalid updater binary format");
      bytes = std::move(it->second);
      // The package is taken out before it is verified, so its number works once; after a failed
      // install the page must download again.
      packages.erase(it);
    }
    if (auto r = install(*offer, bytes); !r) return std::unexpected(r.error());
    return json(nullptr);
  }
  return fail("plugin command not supported on this platform");
}

}  // namespace zorvyn::desktop
