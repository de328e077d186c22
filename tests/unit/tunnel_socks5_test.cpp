// The SOCKS5 handshake parser, case by case: what each message gives, which reply a refusal
// carries, and which error a client that stops early gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tunnel/socks5.h"

namespace zorvyn::tunnel {
namespace {

using namespace std::string_literals;

// Feeds byte strings to the SOCKS5 greeting and request parsers and compares each result with a
// table row through check(). A row gives the input, the step it must lead to, and the values that
// belong to that step. The input stands for everything received so far, so a row may end early or
// hold bytes of the next message. The last test checks the reply encoder byte by byte.
struct Case {
  const char* name;
  std::string bytes;
  Socks5Step step;
  std::string message;  // failed / need_more
  std::optional<std::uint8_t> reply;
  std::size_t consumed = 0;
  std::string host;
  std::uint16_t port = 0;
};

void check(const Case& c, const Socks5Parse& p) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(p.step, c.step);
  // The fields that belong to the other outcome are not compared, so the empty or zero values in
  // the rows are filler there.
  if (c.step == Socks5Step::done) {
    EXPECT_EQ(p.consumed, c.consumed);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
  } else {
    EXPECT_EQ(p.message, c.message);
    // Empty where the client gets no reply, as for a bad version or input that is too short; set
    // where a refusal carries a code.
    EXPECT_EQ(p.reply, c.reply);
  }
}

TEST(Socks5Greeting, VersionAndMethods) {
  // The s suffix keeps zero bytes, at which a plain literal would end. A greeting takes two bytes
  // plus its method count: 05 01 02 consumes 3, and the pipelined row leaves its last four bytes
  // for the request. The methods themselves are not judged here.
  const Case cases[] = {
      {"empty", "", Socks5Step::need_more, "socks5: read version", {}, 0, "", 0},
      {"one byte", "\x05", Socks5Step::need_more, "socks5: read version", {}, 0, "", 0},
      {"socks4 connect",
       "\x04\x01\x00\x50\x7f\x00\x00\x01"s,
       Socks5Step::failed,
       "socks5: bad version",
       {},
       0,
       "",
       0},
      {"http garbage", "GET / HTTP/1.1\r\n", Socks5Step::failed, "socks5: bad version", {}, 0, "", 0},
      {"methods short", "\x05\x02\x00"s, Socks5Step::need_more, "socks5: read methods", {}, 0, "", 0},
      {"no methods at all", "\x05\x00"s, Socks5Step::done, "", {}, 2, "", 0},
      {"only user/password offered", "\x05\x01\x02"s, Socks5Step::done, "", {}, 3, "", 0},
      {"request pipelined behind", "\x05\x01\x00\x05\x01\x00\x01"s, Socks5Step::done, "", {}, 3, "", 0},
  };
  for (const auto& c : cases) check(c, parse_socks5_greeting(c.bytes));
}

TEST(Socks5Request, CommandsAddressesAndShortInput) {
  // An IPv4 request takes 4 + 4 + 2 = 10 bytes, and port bytes 1f 90 give 31 * 256 + 144 = 8080. A
  // domain adds a length byte: 4 + 1 + 9 + 2 = 16 for localhost. With the invalid name, consumed
  // counts the 9 bytes received, not the longer replacement text. Some literals are split because
  // a hex escape would otherwise take the following letter as a digit.
  const Case cases[] = {
      {"ipv4 connect",
       "\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90"s,
       Socks5Step::done,
       "",
       {},
       10,
       "127.0.0.1",
       8080},
      {"domain connect",
       "\x05\x01\x00\x03\x09localhost\x00\x50"s,
       Socks5Step::done,
       "",
       {},
       16,
       "localhost",
       80},
      {"empty domain passes as is", "\x05\x01\x00\x03\x00\x01\xbb"s, Socks5Step::done, "", {}, 7, "", 443},
      {"invalid utf-8 name",
       "\x05\x01\x00\x03\x02\xff"
       "a\x00\x16"s,
       Socks5Step::done,
       "",
       {},
       9,
       "\uFFFD"
       "a",
       22},
      {"version not examined",
       "\x04\x01\x00\x01\x0a\x00\x00\x01\x00\x16"s,
       Socks5Step::done,
       "",
       {},
       10,
       "10.0.0.1",
       22},
      {"data pipelined behind",
       "\x05\x01\x00\x01\x01\x02\x03\x04\x00\x50GET"s,
       Socks5Step::done,
       "",
       {},
       10,
       "1.2.3.4",
       80},
      {"bind", "\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s, Socks5Step::failed, "socks5: unsupported command",
       kSocks5CommandNotSupported, 0, "", 0},
      {"udp associate", "\x05\x03\x00\x01"s, Socks5Step::failed, "socks5: unsupported command",
       kSocks5CommandNotSupported, 0, "", 0},
      {"ipv6", "\x05\x01\x00\x04"s + std::string(18, '\0'), Socks5Step::failed, "socks5: bad addr",
       kSocks5AddressTypeNotSupported, 0, "", 0},
      {"unknown address type", "\x05\x01\x00\x07"s, Socks5Step::failed, "socks5: bad addr",
       kSocks5AddressTypeNotSupported, 0, "", 0},
      {"header short", "\x05\x01\x00"s, Socks5Step::need_more, "socks5: read request", {}, 0, "", 0},
      {"ipv4 short", "\x05\x01\x00\x01\x7f\x00"s, Socks5Step::need_more, "socks5: ipv4", {}, 0, "", 0},
      {"domain length missing",
       "\x05\x01\x00\x03"s,
       Socks5Step::need_more,
       "socks5: domain len",
       {},
       0,
       "",
       0},
      {"domain short",
       "\x05\x01\x00\x03\x05"
       "ab"s,
       Socks5Step::need_more,
       "socks5: domain",
       {},
       0,
       "",
       0},
      {"port short",
       "\x05\x01\x00\x01\x7f\x00\x00\x01\x00"s,
       Socks5Step::need_more,
       "socks5: port",
       {},
       0,
       "",
       0},
  };
  // The refused rows show the order of the checks: udp associate has just the four header bytes,
  // so the command and address type are judged before any address is read.
  for (const auto& c : cases) check(c, parse_socks5_request(c.bytes));
}

TEST(Socks5Reply, TenBytesWithTheZeroBoundAddress) {
  const auto r = socks5_reply(kSocks5HostUnreachable);
  // Version 5, reply code 4, a reserved zero and address type 1, then four zero address bytes and
  // two zero port bytes. The string is built with its size because zeros would end it early.
  EXPECT_EQ(std::string(r.data(), r.size()), "\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00"s);
}

}  // namespace
}  // namespace zorvyn::tunnel
