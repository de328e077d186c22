#pragma once
// The server side of the SOCKS5 handshake that dynamic tunnels speak: no authentication, CONNECT
// only, IPv4 addresses and domain names. Pure functions over the bytes received so far, so the
// caller owns all I/O (and its time-outs) and the parser can be fuzzed.
//
// Each parse looks at the bytes from the start of its message. `need_more` means the message is not
// complete yet; its `message` is the error to report should the client stop sending there.
// `consumed` counts the bytes the message used: the rest already belongs to the next step (a client
// may send its request, or its first data, without waiting for our answer).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvyn::tunnel {

// The largest handshake message: a request with a 255-byte domain name (4 + 1 + 255 + 2).
inline constexpr std::size_t kSocks5MaxMessage = 262;

// Reply codes of RFC 1928 that this front sends.
inline constexpr std::uint8_t kSocks5Succeeded = 0x00;
inline constexpr std::uint8_t kSocks5HostUnreachable = 0x04;
inline constexpr std::uint8_t kSocks5CommandNotSupported = 0x07;
inline constexpr std::uint8_t kSocks5AddressTypeNotSupported = 0x08;

// The method selection sent after every valid greeting: version 5, no authentication.
inline constexpr std::string_view kSocks5MethodSelection{"\x05\x00", 2};

enum class Socks5Step { need_more, done, failed };

struct Socks5Parse {
  Socks5Step step = Socks5Step::need_more;
  std::size_t consumed = 0;           // done: bytes of this message
  std::string message;                // failed, or need_more: the error text ("socks5: ...")
  std::optional<std::uint8_t> reply;  // failed: the reply code to send before closing, if any
  std::string host;                   // done (request): dotted IPv4 or the name (invalid UTF-8 → U+FFFD)
  std::uint16_t port = 0;             // done (request)
};

// VER NMETHODS METHODS: version 5 required, the methods are not examined.
Socks5Parse parse_socks5_greeting(std::string_view bytes);

// VER CMD RSV ATYP DST.ADDR DST.PORT: VER is not examined, CMD must be 1, ATYP 1 or 3.
Socks5Parse parse_socks5_request(std::string_view bytes);

// The 10-byte reply with `code`, always bound address 0.0.0.0 port 0.
std::array<char, 10> socks5_reply(std::uint8_t code);

}  // namespace zorvyn::tunnel
