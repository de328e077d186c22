/*
 * Formats each message as one timestamped line, hands the message to the general logger, then adds
 * the line to a file in the state folder.
 */
#include "ssh/ssh_log.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/data_dirs.h"
#include "platform/private_file.h"
#include "util/log.h"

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
  // Comes before the folder check, so the message is still logged here when that check makes the
  // function return early.
  util::log("zorvyn-ssh", "[{}] {}", session_id, message);
  const auto dir = platform::DataDirs::state_dir();
  if (!platform::ensure_private_dir(dir)) return;
  (void)platform::append_private_file(dir / "zorvyn-ssh.log", line);
}

}  // namespace zorvyn::ssh
