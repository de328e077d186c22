/*
 * Builds and repairs the strings that go into error messages and results: OS error wording, UTF-8
 * checks and repair, excerpts of long arguments, hex and entry names. One strict reader,
 * utf8_sequence, decides what is well-formed for is_valid_utf8, utf8_lossy and utf8_decode_error,
 * so the three agree. The cutting functions only ask whether a byte is a continuation byte, so
 * they also accept ill-formed text. No state is kept between calls.
 */
#include "util/text.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace zorvyn::util {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  // Copies the text, since msg may point into buf, which ends with this call.
  std::string out(msg);
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed.
// On failure `consumed` is the length of the maximal invalid subpart (at least 1), and
// `truncated` says the input ended inside an otherwise valid sequence.
size_t utf8_sequence(std::string_view s, size_t i, size_t& consumed, bool* truncated = nullptr) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  consumed = 1;
  if (c < 0x80) return 1;
  size_t len;
  // Bounds for the second byte only; later bytes take the full 80..BF. The narrowed cases below
  // keep out overlong forms (E0 80 80), surrogates (ED A0 80 would be U+D800) and values above
  // U+10FFFF (F4 90 80 80).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      if (truncated) *truncated = true;
      return 0;
    }
    const unsigned char cc = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return 0;
    // Counts the bytes accepted so far, so a later failure reports just those: E2 82 41 fails at
    // 41 with consumed = 2, and the caller resumes at the 41.
    consumed = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain ASCII runs are the common case: skipped eight bytes at a time.
    for (uint64_t w; i + 8 <= bytes.size(); i += 8) {
      // memcpy because the data need not be aligned for a uint64_t. A set high bit leaves i at the
      // start of the block, and the byte loop below finds the exact position.
      std::memcpy(&w, bytes.data() + i, 8);
      if ((w & 0x8080808080808080ULL) != 0) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == bytes.size()) break;
    size_t consumed;
    const size_t n = utf8_sequence(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t utf8_fit(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  // Tries max, max - 1, max - 2 and max - 3, enough to step back over the longest sequence. For 61
  // E2 82 AC with max 3, the bytes at 3 and 2 are continuations and E2 at 1 is not, so the cut is
  // 1.
  for (std::size_t cut = max; cut + 4 > max; --cut) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return cut;
    // Stops before --cut would wrap around below zero.
    if (cut == 0) return 0;
  }
  return max;
}

namespace {

// Bytes of the first `chars` characters of `text` (all of it when it has no more).
std::size_t chars_prefix(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Returns at the first byte of the character after the last one kept, so the kept character's
    // continuation bytes stay in the prefix.
    if (seen++ == chars) return i;
  }
  return i;
}

}  // namespace

std::string quoted_excerpt(std::string_view text) {
  const std::size_t cut = chars_prefix(text, kMaxQuotedChars);
  if (cut == text.size()) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

void shorten_quoted(std::string& message, std::string_view quoted) {
  // A cheap test on bytes first: 200 bytes cannot hold more than 200 characters. It also keeps an
  // empty pattern out of the search loop.
  if (quoted.size() <= kMaxQuotedChars || message.size() < quoted.size()) return;
  if (chars_prefix(quoted, kMaxQuotedChars) == quoted.size()) return;
  const std::string excerpt = quoted_excerpt(quoted);
  // The searcher keeps iterators into quoted, and message is not changed until the final move, so
  // both stay valid throughout the loop.
  const std::boyer_moore_horspool_searcher search(quoted.begin(), quoted.end());
  std::string out;
  auto from = message.cbegin();
  for (;;) {
    const auto [at, end] = search(from, message.cend());
    // With no further match, at is the end of message, so this also copies the tail before the
    // loop stops.
    out.append(from, at);
    if (at == message.cend()) break;
    out += excerpt;
    // Continues after the match, so inserted excerpts are never searched themselves.
    from = end;
  }
  message = std::move(out);
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed;
    const size_t n = utf8_sequence(bytes, i, consumed);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // consumed is at least 1, so the loop always advances. E2 82 41 becomes one U+FFFD followed
      // by "A".
      i += consumed;
    }
  }
  return out;
}

std::optional<std::string> utf8_decode_error(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == bytes.size()) break;
    size_t consumed;
    bool truncated = false;
    const size_t n = utf8_sequence(bytes, i, consumed, &truncated);
    if (n == 0) {
      if (truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(consumed) + " bytes from index " +
             std::to_string(i);
    }
    i += n;
  }
  return std::nullopt;
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

Result<void> check_entry_name(std::string_view name) {
  // Tested first, so the error below never has to quote a name with a NUL in it.
  if (name.find('\0') != std::string_view::npos) return fail("invalid name: contains a NUL byte");
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return fail("invalid name \"" + utf8_lossy(name) +
                "\": must be a single file or folder name (no \"/\", not \".\" or \"..\")");
  return {};
}

}  // namespace zorvyn::util
