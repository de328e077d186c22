#pragma once
// The SSH debug log: "zorvyn-ssh.log" in the state folder, one line per step of a terminal's life,
// each also printed to standard error. Never fails its caller. Never give it a secret.
#include <string_view>

namespace zorvyn::ssh {

// Appends "{unix ms} [{session id}] {message}\n" and prints "[zorvyn-ssh][{id}] {message}".
void ssh_log(std::string_view session_id, std::string_view message);

}  // namespace zorvyn::ssh
