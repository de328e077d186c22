#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "config/config_file.h"
#include "test_home.h"

namespace zorvyn::config {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::put;
using testing::slurp;

ZorvynConfig config_with_host(std::string host) {
  ZorvynConfig c = ZorvynConfig::make_default();
  c.knownHosts.push_back(KnownHost{std::move(host), 22, "fp"});
  return c;
}

TEST(ConfigFile, NoFileMeansDefaultsAndNothingIsCreated) {
  testing::TestHome home;
  EXPECT_EQ(app_data_dir(), home.config_dir());
  EXPECT_EQ(config_path(), home.config_dir() / "config.yaml");
  EXPECT_EQ(load_config().value(), ZorvynConfig::make_default());
  auto first = config_load_with_first_run_flag();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_first_run);
  EXPECT_EQ(first->to_json().dump().substr(0, 10), R"({"config":)");
  EXPECT_EQ(config_read_raw().value(), ZorvynConfig::serialize_yaml(ZorvynConfig::make_default()).value());
  EXPECT_FALSE(fs::exists(home.config_dir()));
}

TEST(ConfigFile, SaveWritesPrivateFilesAndDeletesTheLegacyFile) {
  testing::TestHome home;
  put(home.config_dir() / "config.json", "{}");
  ZorvynConfig c = config_with_host("a");
  c.version = 1;
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(c.version, 1u);  // the caller's record is untouched
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.yaml.tmp"));
  EXPECT_EQ(mode_of(home.config_dir() / "config.yaml"), 0600u);
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->version, 2u);
  EXPECT_EQ(loaded->knownHosts, c.knownHosts);
  EXPECT_FALSE(config_load_with_first_run_flag()->is_first_run);
}

TEST(ConfigFile, LoadEdgeCases) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;       // empty: loads
    bool rewritten = false;  // migrated to version 2
  } cases[] = {
      {"higher version", "version: 3\n", "unsupported config version 3 (this app supports up to 2)"},
      {"higher version with junk", "version: 7\nknownHosts: 5\n",
       "unsupported config version 7 (this app supports up to 2)"},
      {"list root", "- a\n- b\n", "failed to parse config file: "},
      {"two documents", "version: 2\n---\nversion: 2\n", "failed to parse config file: "},
      {"syntax error", "knownHosts: [\n", "failed to parse config file: "},
      {"empty file", "", ""},
      {"only comments", "# nothing here\n", ""},
      {"no version key", "knownHosts: []\n", ""},
      {"version 1", "version: 1\nknownHosts:\n- host: h\n  port: 22\n  fingerprint: f\n", "", true},
      {"version 0", "version: 0\n", "", true},
      {"not UTF-8", "knownHosts: []\n# \xFF\n",
       "failed to read config file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    testing::TestHome home;
    const auto path = home.config_dir() / "config.yaml";
    put(path, c.content);
    put(home.config_dir() / "config.json", "{}");
    auto r = load_config();
    const std::string after = slurp(path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->version, 2u) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
      EXPECT_GT(r.error().message.size(), c.error.size() - (c.error.back() == ' ' ? 0 : 1)) << c.name;
    }
    if (c.rewritten) {
      EXPECT_NE(after, c.content) << c.name;
      EXPECT_TRUE(after.starts_with("version: 2\n")) << c.name << after;
      EXPECT_FALSE(fs::exists(home.config_dir() / "config.json")) << c.name;
      if (std::string(c.name) == "version 1") {
        EXPECT_EQ(r->knownHosts.size(), 1u);
      }
    } else {
      EXPECT_EQ(after, c.content) << c.name;  // never touched
      EXPECT_TRUE(fs::exists(home.config_dir() / "config.json")) << c.name;
    }
  }
}

TEST(ConfigFile, AFolderAtThePathFailsToRead) {
  testing::TestHome home;
  fs::create_directories(home.config_dir() / "config.yaml");
  EXPECT_EQ(load_config().error().message, "failed to read config file: Is a directory (os error 21)");
  EXPECT_EQ(config_read_raw().error().message, "failed to read config file: Is a directory (os error 21)");
}

TEST(ConfigFile, IsDevChoosesTheDevFileOnlyForExactValues) {
  testing::TestHome home;
  struct Case {
    const char* value;
    const char* file;
  } cases[] = {{"1", "config.dev.yaml"}, {"true", "config.dev.yaml"}, {"yes", "config.dev.yaml"},
               {"TRUE", "config.yaml"},  {"Yes", "config.yaml"},      {" 1", "config.yaml"},
               {"", "config.yaml"}};
  for (const auto& c : cases) {
    ::setenv("IS_DEV", c.value, 1);
    EXPECT_EQ(config_path().filename(), c.file) << c.value;
  }
  ::setenv("IS_DEV", "yes", 1);
  put(home.config_dir() / "config.dev.json", "{}");
  put(home.config_dir() / "config.json", "{}");
  ASSERT_TRUE(save_config(ZorvynConfig::make_default()));
  EXPECT_TRUE(fs::exists(home.config_dir() / "config.dev.yaml"));
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.dev.json"));
  EXPECT_TRUE(fs::exists(home.config_dir() / "config.json"));  // not this mode's legacy file
  ::unsetenv("IS_DEV");
}

TEST(ConfigFile, SaveRefusesHigherVersionsAndReportsEachStep) {
  testing::TestHome home;
  ZorvynConfig v3 = ZorvynConfig::make_default();
  v3.version = 3;
  EXPECT_EQ(save_config(v3).error().message, "cannot save unsupported config version 3 (max supported: 2)");
  EXPECT_FALSE(fs::exists(home.config_dir()));

  put(home.root() / "config", "a file where the folder should be");
  EXPECT_EQ(save_config(ZorvynConfig::make_default()).error().message,
            "failed to create config dir: Not a directory (os error 20)");
}

TEST(ConfigFile, LegacyFileThatCannotBeDeletedFailsAfterTheNewFileIsInPlace) {
  testing::TestHome home;
  fs::create_directories(home.config_dir() / "config.json/inside");  // a non-empty folder
  auto r = save_config(config_with_host("new"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to remove legacy config file: ")) << r.error().message;
  EXPECT_EQ(load_config()->knownHosts[0].host, "new");
}

TEST(ConfigFile, ReadOnlyDataFolderLeavesTheOldFileWhole) {
  testing::TestHome home;
  const auto path = home.config_dir() / "config.yaml";
  put(path, "version: 1\n");
  if (::geteuid() == 0) {
    // root ignores folder modes: block the temporary's name with a folder instead.
    fs::create_directories(home.config_dir() / "config.yaml.tmp/x");
  } else {
    ::chmod(home.config_dir().c_str(), 0500);
  }
  auto r = load_config();  // the migration save fails
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to write config tmp file: ")) << r.error().message;
  EXPECT_EQ(slurp(path), "version: 1\n");
  auto raw = config_save_raw("version: 2\n");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().message.starts_with("failed to write config file: ")) << raw.error().message;
  EXPECT_EQ(slurp(path), "version: 1\n");
  ::chmod(home.config_dir().c_str(), 0700);
}

TEST(ConfigFile, RawSaveKeepsTheTextAndRefusesWhatALoadWouldRefuse) {
  testing::TestHome home;
  const std::string raw =
      "# my comment\nknownHosts:\n- fingerprint: f\n  port: 22\n  host: h\nversion: 2\nextra: 1\n";
  auto saved = config_save_raw(raw);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->knownHosts[0].host, "h");
  EXPECT_EQ(slurp(config_path()), raw);
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(config_read_raw().value(), raw);

  struct Case {
    const char* raw;
    const char* error;
  } cases[] = {
      {"knownHosts: [\n", "YAML parse error: "},
      {"version: 3\n", "YAML parse error: unsupported config version 3 (this app supports up to 2)"},
      {"- a\n", "YAML parse error: "},
      {"a: 1\n---\nb: 2\n", "YAML parse error: "},
  };
  for (const auto& c : cases) {
    auto r = config_save_raw(c.raw);
    ASSERT_FALSE(r) << c.raw;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.raw << " -> " << r.error().message;
    EXPECT_EQ(slurp(config_path()), raw);  // unchanged
  }
  ASSERT_TRUE(save_config(config_with_host("x")));
  EXPECT_EQ(slurp(config_path()).find("# my comment"), std::string::npos);  // the writer's own form
}

// A save killed at any moment leaves the old file or the new one, never a mix.
TEST(ConfigFile, KilledSaveLeavesAWholeFile) {
  testing::TestHome home;
  ZorvynConfig big = ZorvynConfig::make_default();
  for (int i = 0; i < 4000; ++i)
    big.knownHosts.push_back(KnownHost{"host-" + std::to_string(i), 22, std::string(44, 'f')});
  ASSERT_TRUE(save_config(config_with_host("old")));
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)save_config(big);
    }
    ::usleep(static_cast<useconds_t>(2000 + (round * 7919) % 40000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto n = loaded->knownHosts.size();
    EXPECT_TRUE(n == 1 || n == big.knownHosts.size()) << n;
  }
  // Where a kill lands between the write and the rename is up to the scheduler; stage that moment
  // directly: a half-written temporary is left behind. The file stays whole and the next save wins.
  ASSERT_TRUE(save_config(config_with_host("old")));
  put(home.config_dir() / "config.yaml.tmp", "version: 2\nknownHosts:\n- host: half");
  auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->knownHosts.size(), 1u);
  EXPECT_EQ(loaded->knownHosts[0].host, "old");
  ASSERT_TRUE(save_config(config_with_host("new")));
  EXPECT_EQ(load_config()->knownHosts[0].host, "new");
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.yaml.tmp"));
}

// The desktop program's threads and an `--mcp` process save the same file.
TEST(ConfigFile, ConcurrentSavesAndLoadsAlwaysSeeAWholeFile) {
  testing::TestHome home;
  ASSERT_TRUE(save_config(config_with_host("seed")));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 500; ++i)
      if (!save_config(config_with_host("child-" + std::to_string(i)))) ::_exit(1);
    ::_exit(0);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 500; ++i) {
        if (!save_config(config_with_host("t" + std::to_string(t) + "-" + std::to_string(i)))) ++bad;
        auto loaded = load_config();
        if (!loaded || loaded->knownHosts.size() != 1) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(load_config()->knownHosts.size(), 1u);
}

}  // namespace
}  // namespace zorvyn::config
