/*
 * Judges whether the buffered bytes form a complete, malformed or still short SOCKS5 message, and
 * builds the fixed-size replies. No state survives a call: a short message is parsed again from
 * its first byte, so the caller drops `consumed` bytes only after `done`.
 */
#include "tunnel/socks5.h"

#include <fmt/format.h>

#include "util/text.h"

namespace zorvyn::tunnel {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kCmdConnect = 1;
constexpr std::uint8_t kAtypIpv4 = 1;
constexpr std::uint8_t kAtypDomain = 3;

// Unchecked index: test the size first. The cast keeps bytes above 127 from turning negative where
// char is signed, which would corrupt lengths and ports.
std::uint8_t at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

Socks5Parse more(std::string message) { return {Socks5Step::need_more, 0, std::move(message), {}, {}, 0}; }
Socks5Parse failed(std::string message, std::optional<std::uint8_t> reply = {}) {
  return {Socks5Step::failed, 0, std::move(message), reply, {}, 0};
}

}  // namespace

Socks5Parse parse_socks5_greeting(std::string_view b) {
  if (b.size() < 2) return more("socks5: read version");
  if (at(b, 0) != kVersion) return failed("socks5: bad version");
  // Bytes 05 01 00 need 2 + 1 = 3; a zero method count needs just 2 and passes.
  const std::size_t need = 2 + at(b, 1);
  if (b.size() < need) return more("socks5: read methods");
  Socks5Parse out;
  out.step = Socks5Step::done;
  out.consumed = need;
  return out;
}

Socks5Parse parse_socks5_request(std::string_view b) {
  if (b.size() < 4) return more("socks5: read request");
  if (at(b, 1) != kCmdConnect) return failed("socks5: unsupported command", kSocks5CommandNotSupported);
  std::string host;
  std::size_t pos = 4;
  switch (at(b, 3)) {
    case kAtypIpv4:
      if (b.size() < pos + 4) return more("socks5: ipv4");
      host = fmt::format("{}.{}.{}.{}", at(b, 4), at(b, 5), at(b, 6), at(b, 7));
      pos += 4;
      break;
    case kAtypDomain: {
      if (b.size() < pos + 1) return more("socks5: domain len");
      const std::size_t len = at(b, pos);
      pos += 1;
      // A zero length passes, giving an empty host.
      if (b.size() < pos + len) return more("socks5: domain");
      host = util::utf8_lossy(b.substr(pos, len));
      pos += len;
      break;
    }
    default:
      return failed("socks5: bad addr", kSocks5AddressTypeNotSupported);
  }
  if (b.size() < pos + 2) return more("socks5: port");
  Socks5Parse out;
  out.step = Socks5Step::done;
  // High byte first: 0x01 0xBB gives 256 + 187 = 443.
  out.port = static_cast<std::uint16_t>(at(b, pos) << 8 | at(b, pos + 1));
  out.consumed = pos + 2;
  out.host = std::move(host);
  return out;
}

std::array<char, 10> socks5_reply(std::uint8_t code) {
  // The 1 marks an IPv4 address, fixing the length at 4 + 4 + 2.
  return {static_cast<char>(kVersion), static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

}  // namespace zorvyn::tunnel
