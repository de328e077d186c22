#pragma once
// The bash start-up file that makes a local shell report its folder (OSC 7) and title (OSC 0).
// It lives in the private runtime folder, created exclusively (never through a link), under a
// name derived from a hash of the session id, so no other user can plant or redirect it and no id
// can name a path.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::terminal {

class ShellIntegrationFile final {
 public:
  explicit ShellIntegrationFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~ShellIntegrationFile() { remove(); }
  ShellIntegrationFile(const ShellIntegrationFile&) = delete;
  ShellIntegrationFile& operator=(const ShellIntegrationFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Deletes the file once; later calls do nothing. Safe from any thread.
  void remove();

 private:
  std::filesystem::path path_;
  std::atomic<bool> removed_{false};
};

// The script: guarded against a second run, sources the login files and ~/.bashrc, then installs
// the prompt and DEBUG hooks.
std::string_view shell_integration_script();

// "<runtime dir>/bashrc-{first 16 hex digits of SHA-256(id)}.sh", mode 0600.
std::filesystem::path shell_integration_path(std::string_view session_id);

Result<std::shared_ptr<ShellIntegrationFile>> write_shell_integration_file(std::string_view session_id);

}  // namespace zorvyn::terminal
