#pragma once
// Real git repositories in temporary folders for the git tests. The process gets a private HOME
// and global config (fixed identity, branch "main", no signing) before any test runs, so the
// user's own git settings never leak in. Helpers call git directly, not through the code under
// test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "git/process.h"
#include "platform/process.h"

namespace zorvyn::git::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* tag) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("zorvyn-") + tag + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(tmpl);
}

class GitTestEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = make_temp_dir("githome");
    const fs::path config = home_ / "gitconfig";
    std::ofstream(config) << "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
                             "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n"
                             "[core]\n\tautocrlf = false\n[advice]\n\tdetachedHead = false\n"
                             "[protocol \"file\"]\n\tallow = always\n";
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
    ::setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
    ::setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  fs::path home_;
};

inline ::testing::Environment* const kGitEnvironment =
    ::testing::AddGlobalTestEnvironment(new GitTestEnvironment);

struct CmdResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline CmdResult run_in(const fs::path& dir, std::vector<std::string> argv,
                        std::optional<std::string> input = {}) {
  platform::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.cwd = dir.string();
  spec.stdin_bytes = std::move(input);
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  if (!r) return {};
  return {r->exit_code.value_or(-1), r->stdout_bytes, r->stderr_bytes};
}

class TempRepo {
 public:
  explicit TempRepo(const char* tag = "repo", bool bare = false) : dir_(make_temp_dir(tag)) {
    if (bare)
      git({"init", "-q", "--bare", "-b", "main"});
    else
      git({"init", "-q", "-b", "main"});
  }
  // Wraps an existing folder (a clone) without initialising it.
  struct Adopt {};
  TempRepo(Adopt, fs::path dir) : dir_(std::move(dir)) {}
  ~TempRepo() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  const fs::path& dir() const { return dir_; }
  std::string root() const { return dir_.string(); }

  std::string git(std::vector<std::string> args, std::optional<std::string> input = {}) const {
    args.insert(args.begin(), "git");
    CmdResult r = run_in(dir_, std::move(args), std::move(input));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  CmdResult git_raw(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    return run_in(dir_, std::move(args));
  }
  void write(const std::string& rel, const std::string& content) const {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(dir_ / rel)); }
  std::string commit_all(const std::string& message) const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
    return head();
  }
  std::string head() const {
    std::string h = git({"rev-parse", "HEAD"});
    while (!h.empty() && h.back() == '\n') h.pop_back();
    return h;
  }

 private:
  fs::path dir_;
};

// A bare "origin" and a clone of it with one pushed commit on main.
struct RemotePair {
  TempRepo origin{"origin", true};
  std::unique_ptr<TempRepo> clone;
  explicit RemotePair(const char* tag = "clone") {
    const fs::path dir = make_temp_dir(tag);
    fs::remove(dir);
    run_in(dir.parent_path(), {"git", "clone", "-q", origin.root(), dir.string()});
    clone = std::make_unique<TempRepo>(TempRepo::Adopt{}, dir);
    clone->write("README", "hello\n");
    clone->commit_all("first");
    clone->git({"push", "-q", "-u", "origin", "main"});
  }
  std::unique_ptr<TempRepo> second_clone(const char* tag = "clone2") const {
    const fs::path dir = make_temp_dir(tag);
    fs::remove(dir);
    run_in(dir.parent_path(), {"git", "clone", "-q", origin.root(), dir.string()});
    return std::make_unique<TempRepo>(TempRepo::Adopt{}, dir);
  }
};

}  // namespace zorvyn::git::testing
