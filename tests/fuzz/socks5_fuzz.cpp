// Client bytes through the SOCKS5 handshake parser: it never reads past the input, a finished
// message never claims more bytes than it was given, refusals carry only the codes we send, and
// parsing a prefix of a finished message never claims it finished.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tunnel/socks5.h"
#include "util/text.h"

using namespace zorvyn::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto parse : {parse_socks5_greeting, parse_socks5_request}) {
    const Socks5Parse p = parse(bytes);
    switch (p.step) {
      case Socks5Step::done: {
        if (p.consumed == 0 || p.consumed > size || p.consumed > kSocks5MaxMessage) std::abort();
        if (!zorvyn::util::is_valid_utf8(p.host)) std::abort();
        if (parse(bytes.substr(0, p.consumed - 1)).step == Socks5Step::done) std::abort();
        break;
      }
      case Socks5Step::failed:
        if (p.reply && *p.reply != kSocks5CommandNotSupported && *p.reply != kSocks5AddressTypeNotSupported)
          std::abort();
        [[fallthrough]];
      case Socks5Step::need_more:
        if (!p.message.starts_with("socks5: ")) std::abort();
        break;
    }
  }
  return 0;
}
