#include "ssh/ssh_log.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/data_dirs.h"
#include "platform/private_file.h"

namespace zorvyn::ssh {

void ssh_log(std::string_view session_id, std::string_view message) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string line = std::to_string(ms);
  line += " [";
  line += session_id;
  line += "] ";
  line += message;
  line += '\n';
  std::fprintf(stderr, "[zorvyn-ssh][%.*s] %.*s\n", static_cast<int>(session_id.size()), session_id.data(),
               static_cast<int>(message.size()), message.data());
  const auto dir = platform::DataDirs::state_dir();
  if (!platform::ensure_private_dir(dir)) return;
  (void)platform::append_private_file(dir / "zorvyn-ssh.log", line);
}

}  // namespace zorvyn::ssh
