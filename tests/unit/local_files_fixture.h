#pragma once
// A scratch folder per test, and helpers that make the odd file-system objects the local file
// commands must survive (links, FIFOs, old times, non-UTF-8 names).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace zorvyn::transfer::testing_support {
namespace fs = std::filesystem;

class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/zorvyn-local-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Traversable by others, for the tests that act as an unprivileged user.
    fs::permissions(root_, fs::perms(0755));
    const char* home = std::getenv("HOME");
    if (home) saved_home_ = home;
  }
  void TearDown() override {
    if (saved_home_.empty())
      ::unsetenv("HOME");
    else
      ::setenv("HOME", saved_home_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root() const { return root_; }

  fs::path write(const fs::path& rel, const std::string& bytes) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path mkdir(const fs::path& rel) const {
    fs::create_directories(root_ / rel);
    return root_ / rel;
  }

  fs::path fifo(const fs::path& rel) const {
    const fs::path p = root_ / rel;
    EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
    return p;
  }

  // Runs `fn` in a forked child and answers the text it returned (for steps that change the
  // process: its user, its mount namespace).
  static std::string in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string out = fn();
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
  }

  // Runs `fn` as the unprivileged user nobody and answers its text. Tests run as root, and root
  // ignores permission bits; nobody does not. Without root, `fn` runs here as it is.
  static std::string as_nobody(const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    return in_child([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return std::string("cannot become nobody");
      return fn();
    });
  }

  // Runs `fn` in a child with a private mount namespace where a small tmpfs is mounted on `dir`;
  // nothing of the mount outlives the child.
  static std::string with_tmpfs(const fs::path& dir, const char* size,
                                const std::function<std::string()>& fn) {
    return in_child([&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
        return "cannot mount a tmpfs: " + std::string(std::strerror(errno));
      return fn();
    });
  }

  static void set_mtime(const fs::path& p, time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

 private:
  fs::path root_;
  std::string saved_home_;
};

}  // namespace zorvyn::transfer::testing_support
