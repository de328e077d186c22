/*
 * Assembles a tagged diagnostic line in memory, then hands it to write_all whole.
 */
#include "util/log.h"

#include <unistd.h>

#include <string>

#include "util/fd_write.h"

namespace zorvyn::util {

void log_line(std::string_view tag, std::string_view text) {
  std::string line;
  // The 4 counts both brackets, the space and the newline.
  line.reserve(tag.size() + text.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += text;
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace zorvyn::util
