#include "ssh/ssh_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/data_dirs.h"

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
  // One write() of the whole line with O_APPEND keeps lines of concurrent writers whole.
  const int fd =
      ::open((dir / "zorvyn-ssh.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace zorvyn::ssh
