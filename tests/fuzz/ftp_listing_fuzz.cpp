// LIST lines from an FTP server: every line of the input goes through the listing reader, and
// whatever it answers must be an entry the browser can show.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftp/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  constexpr int64_t kNow = 1797372000;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (auto e = zorvyn::ftp::parse_list_line(line, kNow)) {
      if (e->name.empty() || e->name == "." || e->name == "..") __builtin_trap();
      if (e->is_dir && e->size) __builtin_trap();
      (void)zorvyn::ftp::ftp_join_path("/pub", e->name);
    }
    (void)zorvyn::ftp::ftp_parent_path(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return 0;
}
