/*
 * Fills a buffer from the kernel's generator and returns it as hex text.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/text.h"

namespace zorvyn::util {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so each pass continues at got.
  while (got < raw.size()) {
    const ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return hex_lower(raw);
}

}  // namespace zorvyn::util
