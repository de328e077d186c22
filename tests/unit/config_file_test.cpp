/*
 * Tests loading, saving and moving aside of the configuration file against real files in a
 * temporary home. Tests plant a file, a link or a folder at the expected path, call the public
 * functions and then compare bytes, modes and folder contents, since a correct error message alone
 * does not prove that the file was left as it was. The main rule under test is that a save
 * replaces the file whole, through a temporary and a rename, and refuses when the present file
 * does not load. Later tests put the same rule under a killed process and under parallel writers.
 * The IS_DEV variable and the current vault password belong to the whole process, so they reach
 * beyond the test that sets them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/vault_session.h"
#include "test_home.h"

namespace zorvyn::config {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::put;
using testing::slurp;

// The host name marks which save produced a file, and the single entry lets a test tell this
// configuration from the default or from a larger one by its count.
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
  // The first ten characters are enough to show that "config" is the first key of the answer.
  EXPECT_EQ(first->to_json().dump().substr(0, 10), R"({"config":)");
  // With no file, the raw read gives the text that the defaults would have if saved, so an editor
  // has something to start from.
  EXPECT_EQ(config_read_raw().value(), ZorvynConfig::serialize_yaml(ZorvynConfig::make_default()).value());
  // None of the reads above may create the folder, or merely starting the program would leave
  // traces on disk.
  EXPECT_FALSE(fs::exists(home.config_dir()));
}

TEST(ConfigFile, SaveWritesPrivateFilesAndDeletesTheLegacyFile) {
  testing::TestHome home;
  put(home.config_dir() / "config.json", "{}");
  ZorvynConfig c = config_with_host("a");
  // A save writes the current version whatever older number the record carries. The record passed
  // in keeps its 1, while the file reads back as 2.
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
  // Each case has a legacy file next to it. It must survive a failed load and a load that writes
  // nothing, and disappear only when a migration has saved the new file.
  for (const auto& c : cases) {
    testing::TestHome home;
    const auto path = home.config_dir() / "config.yaml";
    put(path, c.content);
    put(home.config_dir() / "config.json", "{}");
    auto r = load_config();
    const std::string after = slurp(path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      // A file that is empty, holds only comments or lacks the version key loads as version 2 and
      // is not rewritten. Only an explicit 0 or 1 starts a migration.
      EXPECT_EQ(r->version, 2u) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
      // Where the expected text ends in a space it is only a prefix, and the message must be
      // longer, so the parser's own detail cannot be missing. For a complete text an equal length
      // is enough.
      EXPECT_GT(r.error().message.size(), c.error.size() - (c.error.back() == ' ' ? 0 : 1)) << c.name;
    }
    if (c.rewritten) {
      EXPECT_NE(after, c.content) << c.name;
      // The migrated file begins with the version line, so it differs from the planted text even
      // where the rest carries no data.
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
  // A folder can be opened for reading on Linux but not read, which gives system error 21 instead
  // of "no such file"; it must not pass for a first run.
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
  // The value is compared as it stands, without trimming or folding case: "yes" selects the dev
  // file, while "Yes" and " 1" do not. An empty value counts as not set.
  for (const auto& c : cases) {
    ::setenv("IS_DEV", c.value, 1);
    EXPECT_EQ(config_path().filename(), c.file) << c.value;
  }
  ::setenv("IS_DEV", "yes", 1);
  // Both legacy files are present to show that a save removes only the one that belongs to the
  // mode in use.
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
  // The version is checked before the disk is touched, so a refused save does not even create the
  // folder.
  EXPECT_FALSE(fs::exists(home.config_dir()));

  // With a plain file in the way the folder cannot be made, and the save fails at its first step
  // on disk, under that step's own message.
  put(home.root() / "config", "a file where the folder should be");
  EXPECT_EQ(save_config(ZorvynConfig::make_default()).error().message,
            "failed to create config dir: Not a directory (os error 20)");
}

TEST(ConfigFile, LegacyFileThatCannotBeDeletedFailsAfterTheNewFileIsInPlace) {
  testing::TestHome home;
  // A folder with something in it cannot be removed by a plain delete, whoever runs the test, so
  // the last step of the save fails on purpose.
  fs::create_directories(home.config_dir() / "config.json/inside");  // a non-empty folder
  auto r = save_config(config_with_host("new"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to remove legacy config file: ")) << r.error().message;
  // The error here does not mean that nothing was saved. The new file is already in place, because
  // deleting the legacy file first could lose the only copy.
  EXPECT_EQ(load_config()->knownHosts[0].host, "new");
}

TEST(ConfigFile, ReadOnlyDataFolderLeavesTheOldFileWhole) {
  testing::TestHome home;
  const auto path = home.config_dir() / "config.yaml";
  put(path, "version: 1\n");
  // Without write permission on the folder no temporary can be created there, although the file
  // itself can still be read.
  if (::geteuid() == 0) {
    // root ignores folder modes: block the temporary's name with a folder instead.
    fs::create_directories(home.config_dir() / "config.yaml.tmp/x");
  } else {
    ::chmod(home.config_dir().c_str(), 0500);
  }
  // Version 1 has to be migrated, so even a load needs to write. It fails as a whole and does not
  // return the record it could parse.
  auto r = load_config();  // the migration save fails
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to write config tmp file: ")) << r.error().message;
  EXPECT_EQ(slurp(path), "version: 1\n");
  // The raw save fails at the same point but reports it with a different prefix; both leave the
  // old text in place.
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
  // A raw save stores the text as given, so the comment, the unusual key order and the unknown key
  // "extra" survive.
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
  // The text is checked before anything is written, so each refused text leaves the earlier file
  // byte for byte as it was.
  for (const auto& c : cases) {
    auto r = config_save_raw(c.raw);
    ASSERT_FALSE(r) << c.raw;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.raw << " -> " << r.error().message;
    EXPECT_EQ(slurp(config_path()), raw);  // unchanged
  }
  // This save builds the file from the record and not from the old text, so a comment that the
  // record does not hold is lost.
  ASSERT_TRUE(save_config(config_with_host("x")));
  EXPECT_EQ(slurp(config_path()).find("# my comment"), std::string::npos);  // the writer's own form
}

// Everything that writes the configuration, each run against a file that must stay as it is.
std::vector<std::pair<std::string, std::function<std::optional<Error>()>>> every_save() {
  // Brings the different result types to one form: no value means saved, and a value holds the
  // refusal. Tests therefore assert that the optional is filled. The lambdas below capture by
  // value, so they stay valid after this function returns.
  auto err = [](auto r) -> std::optional<Error> { return r ? std::nullopt : std::optional(r.error()); };
  set_current_vault_password("pw");  // the vault commands save only with an open vault
  return {
      {"save_config", [=] { return err(save_config(config_with_host("new"))); }},
      {"config_save_raw", [=] { return err(config_save_raw("version: 2\n")); }},
      {"vault_set_entries", [=] { return err(vault_set_entries(ZorvynConfig::make_default(), {})); }},
      {"vault_change_password",
       [=] { return err(vault_change_password(ZorvynConfig::make_default(), std::nullopt, "pw")); }},
  };
}

// A file that does not load is never replaced, by any save, and moves aside byte for byte only when
// asked; after that the program starts as on a first run.
TEST(ConfigFile, DamagedFilesAreNeverOverwrittenAndMoveAsideWhole) {
  // Each level lists the one before it ten times, so the small text would grow to 10 x's at a0,
  // 100 at a1 and 10,000,000,000 at a9 if the aliases were expanded. The load has to give up
  // instead of filling memory.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb += fmt::format("a{}: &a{} [", i, i);
    for (int j = 0; j < 10; ++j) bomb += fmt::format("{}*a{}", j ? ", " : "", i - 1);
    bomb += "]\n";
  }
  // Most damaged cases are made from this valid text, so one change is the only reason for the
  // failure. Cutting 12 bytes leaves the last line as "securityTyp", a key without its colon, and
  // the first "22" in the text is the port.
  const std::string good =
      "version: 2\nconnections:\n- id: c1\n  name: web\n  host: example.org\n  port: 22\n"
      "  user: me\n  securityType: password\n";
  struct Case {
    const char* name;
    std::string content;
    std::string error;          // prefix of the load error
    std::uint64_t grow_to = 0;  // made sparse to this size (NUL bytes after the content)
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 12), "failed to parse config file: "},
      {"tab in the indentation", "version: 2\nconnections:\n\t- id: c1\n", "failed to parse config file: "},
      {"alias bomb", bomb, "failed to parse config file: "},
      {"port abc", std::string(good).replace(good.find("22"), 2, "abc"), "failed to parse config file: "},
      {"port 70000", std::string(good).replace(good.find("22"), 2, "70000"), "failed to parse config file: "},
      {"connections not a list", "version: 2\nconnections: hello\n", "failed to parse config file: "},
      {"version two", "version: two\n", "failed to parse config file: "},
      {"version 3", "version: 3\nconnections: []\n",
       "unsupported config version 3 (this app supports up to 2)"},
      {"invalid UTF-8", good + "# caf\xC3\n",
       "failed to read config file: stream did not contain valid UTF-8"},
      {"NUL bytes", good + std::string("# a\0b\n", 6), "failed to parse config file: "},
      {"over the size cap", good, "failed to read config file: larger than 16 MiB", kMaxConfigFileBytes + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestHome home;
    const auto path = home.config_dir() / "config.yaml";
    put(path, c.content);
    // Extending the file adds zero bytes without writing them out. The size is one byte past the
    // limit and the start is valid, so the refusal comes from the size.
    if (c.grow_to) fs::resize_file(path, c.grow_to);
    // Byte for byte as it was; a grown file by its size and its text before the NUL bytes.
    auto unchanged = [&](const fs::path& p) {
      // A grown file is compared by its length and its leading text, which avoids reading more
      // than 16 MiB for each check.
      if (!c.grow_to) return slurp(p) == c.content;
      std::ifstream in(p, std::ios::binary);
      std::string head(c.content.size(), '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      return fs::file_size(p) == c.grow_to && head == c.content;
    };
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with(c.error)) << loaded.error().message;
    // This must be an error and not a first run, or the program would greet the user with defaults
    // while the real file is still there.
    EXPECT_FALSE(config_load_with_first_run_flag());
    for (const auto& [what, save] : every_save()) {
      auto refused = save();
      ASSERT_TRUE(refused) << what << " replaced a file that does not load";
      // Each save first meets the same error as a load and puts a fixed text in front of it, so
      // the user learns both that nothing was replaced and why.
      EXPECT_EQ(refused->message, std::string(kNotOverwrittenText) + loaded.error().message) << what;
    }
    EXPECT_TRUE(unchanged(path));
    EXPECT_EQ(fs::directory_iterator(home.config_dir())->path().filename().string().find(".tmp"),
              std::string::npos);

    auto aside = config_move_aside();
    ASSERT_TRUE(aside) << aside.error().message;
    const fs::path moved(*aside);
    EXPECT_EQ(moved.parent_path(), home.config_dir());
    // The copy keeps the file's name and adds a date and time with a Z for UTC, which makes it
    // easy to find and sorts copies by age.
    EXPECT_TRUE(
        std::regex_match(moved.filename().string(), std::regex(R"(config\.yaml\.damaged-\d{8}T\d{6}Z)")))
        << moved;
    EXPECT_TRUE(unchanged(moved));
    EXPECT_FALSE(fs::exists(path));
    auto fresh = config_load_with_first_run_flag();
    ASSERT_TRUE(fresh) << fresh.error().message;
    // With the damaged file out of the way the path is empty, so the program starts from defaults
    // and saves work again.
    EXPECT_TRUE(fresh->is_first_run);
    ASSERT_TRUE(save_config(config_with_host("new")));
    EXPECT_TRUE(unchanged(moved));  // the copy is never touched again
  }
}

TEST(ConfigFile, MoveAsideNeverReplacesAnEarlierCopy) {
  testing::TestHome home;
  const auto path = home.config_dir() / "config.yaml";
  std::set<std::string> copies;
  for (int i = 0; i < 3; ++i) {
    // These versions are too high to load, which does not matter here, and the differing numbers
    // show later which file each copy came from.
    put(path, fmt::format("version: {}\n", 10 + i));
    auto aside = config_move_aside();
    ASSERT_TRUE(aside) << aside.error().message;
    copies.insert(*aside);
  }
  ASSERT_EQ(copies.size(), 3u);  // same second or not, three names
  std::set<std::string> contents;
  // Three names alone would not show that each copy kept its own content, so the texts are
  // compared too.
  for (const auto& c : copies) contents.insert(slurp(c));
  EXPECT_EQ(contents, (std::set<std::string>{"version: 10\n", "version: 11\n", "version: 12\n"}));
  // The last file was moved away, and asking again is an error and not a silent success.
  EXPECT_EQ(config_move_aside().error().message, "there is no configuration file to move aside");
}

// A FIFO or a device behind the path must neither hang nor stream: refused at once, and moving
// aside renames the entry itself (the link), never what it points at.
TEST(ConfigFile, NonRegularFilesAreRefusedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestHome home;
    fs::create_directories(home.config_dir());
    const auto path = home.config_dir() / "config.yaml";
    c.make(path);
    // A steady clock is not moved by changes to the system time, so the limit of five seconds
    // measures the calls alone.
    const auto started = std::chrono::steady_clock::now();
    // Opening a FIFO the plain way waits for a writer, and reading /dev/zero has no end. The type
    // of the file therefore has to be checked without such an open and before any read.
    EXPECT_EQ(load_config().error().message, "failed to read config file: not a regular file");
    EXPECT_EQ(config_read_raw().error().message, "failed to read config file: not a regular file");
    EXPECT_TRUE(save_config(ZorvynConfig::make_default()).error().message.starts_with(kNotOverwrittenText));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    auto aside = config_move_aside();
    ASSERT_TRUE(aside) << aside.error().message;
    // symlink_status looks at the entry itself. The plain exists would follow the link and say
    // nothing about whether the link was moved.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(*aside)));
    EXPECT_TRUE(load_config());
  }
  // The device is still there, so the move took the link and not its target.
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// Dotfile managers keep config.yaml as a link into their own tree: saves go through to the file
// the link ends at, and the link stays.
TEST(ConfigFile, SymlinkedConfigIsWrittenThrough) {
  testing::TestHome home;
  const auto dots = home.root() / "dotfiles";
  const auto target = dots / "zorvyn.yaml";
  put(target, "version: 2\n");
  ::chmod(target.c_str(), 0644);
  fs::create_directories(home.config_dir());
  // The path leads through two links: config.yaml to middle.yaml, and from there to zorvyn.yaml.
  // The second is relative and must be resolved from the folder of middle.yaml, not from the
  // working directory or the configuration folder.
  fs::create_symlink(dots / "middle.yaml", home.config_dir() / "config.yaml");
  fs::create_symlink("zorvyn.yaml", dots / "middle.yaml");  // relative, resolved beside the link

  ASSERT_TRUE(load_config());
  ASSERT_TRUE(save_config(config_with_host("through")));
  // A rename onto the configured path would have put a plain file in place of the link and left
  // the user's own tree with the old content.
  EXPECT_TRUE(fs::is_symlink(home.config_dir() / "config.yaml"));
  EXPECT_TRUE(fs::is_symlink(dots / "middle.yaml"));
  EXPECT_EQ(load_config()->knownHosts.at(0).host, "through");
  EXPECT_NE(slurp(target).find("through"), std::string::npos);
  EXPECT_EQ(mode_of(target), 0600u);  // tightened: it holds the vault
  // Both folders are searched, since the temporary could have been made beside the link or beside
  // its target.
  for (const auto& dir : {dots, home.config_dir()})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // The raw save has to follow the links in the same way as the structured one.
  ASSERT_TRUE(config_save_raw("version: 2\n# raw\n"));
  EXPECT_TRUE(fs::is_symlink(home.config_dir() / "config.yaml"));
  EXPECT_EQ(slurp(target), "version: 2\n# raw\n");

  // A link to a file not made yet: the first save creates that file.
  fs::remove(target);
  // A link whose target is missing counts as no file, not as a damaged one, so defaults apply and
  // saving is allowed.
  EXPECT_TRUE(config_load_with_first_run_flag()->is_first_run);
  ASSERT_TRUE(save_config(config_with_host("created")));
  EXPECT_TRUE(fs::is_symlink(dots / "middle.yaml"));
  EXPECT_NE(slurp(target).find("created"), std::string::npos);
}

TEST(ConfigFile, ReadableConfigIsTightenedOnTheNextSave) {
  testing::TestHome home;
  const auto path = home.config_dir() / "config.yaml";
  // The plus signs turn both lambdas into plain function pointers, which gives them the one common
  // type that the list needs.
  for (auto save : {+[] { return bool(save_config(config_with_host("x"))); },
                    +[] { return bool(config_save_raw("version: 2\n")); }}) {
    // The file is planted anew in each round because the save before it already tightened the
    // mode.
    put(path, "version: 2\n");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(load_config());
    EXPECT_EQ(mode_of(path), 0644u);  // a load changes nothing
    ASSERT_TRUE(save());
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

// Anyone who can write into the folder could plant a configuration or swap it under us.
TEST(ConfigFile, FolderWritableByOthersIsRefused) {
  // The modes cover write permission for group and others together, for the group alone and for
  // others alone; each of them must be refused.
  for (const mode_t mode : {0777, 0770, 0757}) {
    for (const bool through_link : {false, true}) {
      SCOPED_TRACE(fmt::format("{:o}{}", mode, through_link ? " (link target's folder)" : ""));
      testing::TestHome home;
      const auto path = home.config_dir() / "config.yaml";
      // With a link, the folder that counts is the one holding the real file, since write
      // permission there is enough to replace it. The configuration folder itself stays private in
      // that case.
      const fs::path unsafe = through_link ? home.root() / "shared" : home.config_dir();
      if (through_link) {
        put(unsafe / "zorvyn.yaml", "version: 2\n");
        fs::create_directories(home.config_dir());
        fs::create_symlink(unsafe / "zorvyn.yaml", path);
      } else {
        put(path, "version: 2\n");
      }
      ::chmod(unsafe.c_str(), mode);
      const std::string want =
          fmt::format("unsafe config folder: {} is writable by other users", unsafe.string());
      auto r = load_config();
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(want)) << r.error().message;
      EXPECT_NE(r.error().message.find("chmod go-w"), std::string::npos);
      // The folder is checked before the file is replaced, whichever save is used, and the message
      // is the load's own, without the text about not overwriting.
      for (const auto& [what, save] : every_save()) {
        auto refused = save();
        ASSERT_TRUE(refused) << what;
        EXPECT_TRUE(refused->message.starts_with(want)) << what << ": " << refused->message;
      }
      // Moving aside renames the entry in the configuration folder, so it is checked only where
      // that folder is the one open to others.
      if (!through_link) {
        EXPECT_TRUE(config_move_aside().error().message.starts_with(want));
      }
      EXPECT_EQ(slurp(path), "version: 2\n");
      ::chmod(unsafe.c_str(), 0700);
      // With the mode put right the same file loads, so the folder's permissions were the only
      // cause of the refusals.
      EXPECT_TRUE(load_config());
    }
  }
}

// A save killed at any moment leaves the old file or the new one, never a mix.
TEST(ConfigFile, KilledSaveLeavesAWholeFile) {
  testing::TestHome home;
  ZorvynConfig big = ZorvynConfig::make_default();
  // 4000 entries make each save long enough for a kill to have a fair chance of landing inside it,
  // and they give the new file a count that cannot be confused with the old file's single host.
  for (int i = 0; i < 4000; ++i)
    big.knownHosts.push_back(KnownHost{"host-" + std::to_string(i), 22, std::string(44, 'f')});
  ASSERT_TRUE(save_config(config_with_host("old")));
  // The wait before the kill is 2000 microseconds in round 0 and 9919 in round 1, and stays below
  // 42,000, so the kills are spread over different moments of the save.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves without end and cannot clean up, as SIGKILL runs no handlers. The parent
      // waits for it to be gone before loading, so nothing writes during the check.
      for (;;) (void)save_config(big);
    }
    ::usleep(static_cast<useconds_t>(2000 + (round * 7919) % 40000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto n = loaded->knownHosts.size();
    // One host is the old file and 4000 the new one. Any other count, or a failed load, would mean
    // that a partly written file was seen.
    EXPECT_TRUE(n == 1 || n == big.knownHosts.size()) << n;
  }
  // Where a kill lands between the write and the rename is up to the scheduler; stage that moment
  // directly: a half-written temporary is left behind. The file stays whole and the next save wins.
  ASSERT_TRUE(save_config(config_with_host("old")));
  // This is the name a save uses for its temporary, and the text stops in the middle of an entry.
  // A load must ignore it.
  put(home.config_dir() / "config.yaml.tmp", "version: 2\nknownHosts:\n- host: half");
  auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->knownHosts.size(), 1u);
  EXPECT_EQ(loaded->knownHosts[0].host, "old");
  ASSERT_TRUE(save_config(config_with_host("new")));
  EXPECT_EQ(load_config()->knownHosts[0].host, "new");
  // The next save reuses the leftover name instead of failing on it, and the rename takes it away.
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.yaml.tmp"));
}

// The desktop program's threads and an `--mcp` process save the same file.
TEST(ConfigFile, ConcurrentSavesAndLoadsAlwaysSeeAWholeFile) {
  testing::TestHome home;
  // Without this first save an early load could find no file and return defaults with no hosts,
  // which the threads would count as a failure.
  ASSERT_TRUE(save_config(config_with_host("seed")));
  // The child is forked while the process has a single thread, so it cannot inherit a lock held by
  // another one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit code, because a failed assertion there would not reach
    // the parent's test result.
    for (int i = 0; i < 500; ++i)
      if (!save_config(config_with_host("child-" + std::to_string(i)))) ::_exit(1);
    ::_exit(0);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 500; ++i) {
        // Each writer uses the same file and temporary name, so saves that did not wait for each
        // other could rename or truncate a temporary still in use and fail here.
        if (!save_config(config_with_host("t" + std::to_string(t) + "-" + std::to_string(i)))) ++bad;
        auto loaded = load_config();
        // Each configuration saved here has exactly one host, so another count means a mixed or
        // missing file. Its name is not checked, because another writer may have saved between the
        // two calls.
        if (!loaded || loaded->knownHosts.size() != 1) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad.load(), 0);
  // After all writers have ended the last save stands whole, whichever writer it came from.
  EXPECT_EQ(load_config()->knownHosts.size(), 1u);
}

}  // namespace
}  // namespace zorvyn::config
