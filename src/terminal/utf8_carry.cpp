#include "terminal/utf8_carry.h"

#include <algorithm>

#include "util/text.h"

namespace zorvyn::terminal {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t expected_length(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string decode_utf8_with_carry(std::string& carry, std::string_view bytes) {
  if (carry.empty() && bytes.empty()) return {};
  std::string joined;
  std::string_view buf = bytes;
  if (!carry.empty()) {
    joined = std::move(carry);
    joined.append(bytes);
    buf = joined;
  }
  carry.clear();
  // Only the last 4 bytes can hold the start of a sequence that continues in the next read. A
  // lead byte never continues an earlier sequence, so cutting before it leaves the decoding of
  // the bytes before it unchanged.
  std::size_t keep = buf.size();
  const std::size_t lookback = std::min<std::size_t>(4, buf.size());
  for (std::size_t k = 1; k <= lookback; ++k) {
    const std::size_t i = buf.size() - k;
    const auto c = static_cast<unsigned char>(buf[i]);
    if (is_continuation(c)) continue;
    if (k < expected_length(c)) keep = i;
    break;
  }
  std::string out = util::utf8_lossy(buf.substr(0, keep));
  carry.assign(buf.substr(keep));
  return out;
}

std::string flush_utf8_carry(std::string& carry) {
  std::string out = util::utf8_lossy(carry);
  carry.clear();
  return out;
}

}  // namespace zorvyn::terminal
