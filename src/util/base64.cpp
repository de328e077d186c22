/*
 * Converts bytes to base64 and back. Encoding takes three bytes at a time and pads the remainder;
 * decoding collects six bits per character and emits a byte whenever eight are there. The decoder
 * accepts exactly what the encoder can produce, so each byte string has a single accepted text.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zorvyn::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot be mistaken for a decoded value, since those run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table();

// Control characters, spaces and bytes from 0x7F up are shown as hex, which keeps the error text
// printable.
std::string describe_char(unsigned char c) {
  if (c >= 0x21 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("0x{:02X}", c);
}

}  // namespace

std::string base64_encode_standard(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "==", two give three and "=". The missing low bits
    // are zero: "A" (0x41) becomes "QQ==".
    std::uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode_standard(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid length {}", text.size()));
  size_t pad = 0;
  // At most two "=" count as padding; a further one falls into the data and is refused in the
  // loop.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const size_t data_len = text.size() - pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') return fail("invalid padding");
    const std::uint8_t v = kDecode[c];
    if (v == kInvalid) return fail(fmt::format("invalid character {} at offset {}", describe_char(c), i));
    // Old bits shift out at the top harmlessly, as only the lowest `bits` bits are still needed.
    // For "QQ==" the accumulator reaches 1040 with 12 bits: 1040 >> 4 is 65, "A", and the four
    // bits left are zero. "QR==" leaves a 1 there and is refused.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Canonical form: the bits left over after the last whole byte are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("invalid trailing bits");
  return out;
}

}  // namespace zorvyn::util
