#pragma once
// A private HOME and XDG folders per test, so tests never touch the user's files.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/vault_session.h"

namespace zorvyn::testing {

// Puts the named variables back as they were, or unsets them, when it ends: the cases of a test
// program share one process, and a later case would otherwise find what an earlier one set.
class ScopedEnv final {
 public:
  ScopedEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class TestHome final {
 public:
  TestHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorvyn-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::unsetenv("IS_DEV");
    // The vault password is held by the process, not the home: each home starts and ends with the
    // vault locked, so no test sees a password an earlier one left.
    config::lock_vault_session();
  }
  // The variables go back after the tree is gone (env_ ends last): a later test in the same process
  // would otherwise find HOME naming a folder that is gone.
  ~TestHome() {
    config::lock_vault_session();
    std::error_code ec;
    // Undo read-only folders a test may have left so the tree can go.
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
      if (e.is_directory(ec)) std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_dir() const { return root_ / "config/zorvyn"; }
  std::filesystem::path state_dir() const { return root_ / "state/zorvyn"; }

 private:
  // XDG_RUNTIME_DIR is not set here, only put back, for the tests that point it into the home.
  ScopedEnv env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "IS_DEV", "XDG_RUNTIME_DIR"};
  std::filesystem::path root_;
};

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Writes `bytes` to `p`, creating the folders on the way.
inline void put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace zorvyn::testing
