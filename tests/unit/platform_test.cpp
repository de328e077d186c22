#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/data_dirs.h"

namespace zorvyn::platform {
namespace {
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DataDirs, XdgValuesThatAreEmptyOrRelativeAreIgnored) {
  TempDir t;
  setenv("HOME", t.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("XDG_STATE_HOME", "relative/state", 1);
  setenv("XDG_DATA_HOME", (t.path() / "data").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DataDirs::config_dir(), t.path() / ".config/zorvyn");
  EXPECT_EQ(DataDirs::state_dir(), t.path() / ".local/state/zorvyn");
  EXPECT_EQ(DataDirs::data_dir(), t.path() / "data/zorvyn");
  EXPECT_EQ(DataDirs::runtime_dir(), t.path() / ".local/state/zorvyn/run");
  setenv("XDG_RUNTIME_DIR", (t.path() / "rt").c_str(), 1);
  EXPECT_EQ(DataDirs::runtime_dir(), t.path() / "rt/zorvyn");
}

TEST(DataDirs, DownloadFolderFromTheEnvironmentThenUserDirsThenHome) {
  TempDir t;
  setenv("HOME", t.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t.path() / "cfg").c_str(), 1);
  unsetenv("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(DataDirs::download_dir(), t.path() / "Downloads");
  fs::create_directories(t.path() / "cfg");
  // [user-dirs.dirs text, the folder it names]
  const std::pair<const char*, fs::path> cases[] = {
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", t.path() / "Fetched"},
      {"  XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", t.path()},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", t.path() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", t.path() / "Downloads"},
  };
  for (const auto& [text, want] : cases) {
    std::ofstream(t.path() / "cfg/user-dirs.dirs") << text;
    EXPECT_EQ(DataDirs::download_dir(), want) << text;
  }
  setenv("XDG_DOWNLOAD_DIR", "relative", 1);
  EXPECT_EQ(DataDirs::download_dir(), t.path() / "Downloads");
  setenv("XDG_DOWNLOAD_DIR", (t.path() / "env").c_str(), 1);
  EXPECT_EQ(DataDirs::download_dir(), t.path() / "env");
  unsetenv("XDG_DOWNLOAD_DIR");
}

TEST(DataDirs, EnsurePrivateDirCreatesParentsWith0700) {
  TempDir t;
  const auto dir = t.path() / "a/b/c";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(t.path() / "a"), 0700u);
  ASSERT_TRUE(ensure_private_dir(dir));  // existing folder is fine
  ASSERT_TRUE(write_file_atomic(t.path() / "file", "x"));
  auto r = ensure_private_dir(t.path() / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a directory (os error 20)");
}

TEST(AtomicFile, NewFileGets0600AndExistingKeepsItsMode) {
  TempDir t;
  const auto f = t.path() / "config.yaml";
  ASSERT_TRUE(write_file_atomic(f, "one"));
  EXPECT_EQ(mode_of(f), 0600u);
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(f, "two"));
  EXPECT_EQ(mode_of(f), 0640u);
  EXPECT_EQ(*read_file(f), "two");
  // Nothing but the target is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureLeavesTargetUntouched) {
  TempDir t;
  const auto f = t.path() / "sub/config.yaml";
  auto r = write_file_atomic(f, "x");  // folder missing
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(read_file(t.path() / "missing"));
}

}  // namespace
}  // namespace zorvyn::platform
