/*
 * Checks how the account code keeps a device token on disk and how it picks the console address.
 * The token tests each work in a temporary home, planting or inspecting .zorvyn/device-token
 * directly so that reading, writing and deleting are judged separately against the real file.
 * Results have two layers: the outer one tells success from failure, the inner optional tells a
 * token from none. The console test uses no files and drives the choice through the ZORVYN_CONSOLE
 * environment variable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "config/account.h"
#include "test_home.h"
#include "util/test_settings.h"

namespace zorvyn::config {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::put;
using testing::slurp;

TEST(AccountToken, MissingFileReadsAndDeletesAsNull) {
  testing::TestHome home;
  auto r = account_read_token();
  ASSERT_TRUE(r);
  // The outer result succeeded and the inner optional is empty: having no token is a normal state,
  // not an error.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(account_delete_token());
}

TEST(AccountToken, StoredExactlyAndReadTrimmed) {
  testing::TestHome home;
  ASSERT_TRUE(account_write_token("  tok-123 \n"));
  const auto path = home.root() / ".zorvyn/device-token";
  // Reads the bytes directly, because account_read_token trims and would hide any change made
  // while writing.
  std::ifstream in(path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw, "  tok-123 \n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(account_read_token().value(), "tok-123");
  ASSERT_TRUE(account_delete_token());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path.parent_path()));  // the folder stays
}

TEST(AccountToken, ReadingTable) {
  // An empty token means nullopt, so whitespace-only content counts as no token. Trimming covers
  // Unicode spaces but touches only the ends: "a b" keeps its inner space. The em space literal is
  // split before "abc" because a, b and c are hex digits and would otherwise extend the \x83
  // escape.
  struct Case {
    std::string content;
    std::optional<std::string> token;
  } cases[] = {
      {"", std::nullopt},
      {" \n\t\r\n", std::nullopt},
      {"\xE3\x80\x80\xC2\xA0", std::nullopt},  // ideographic space, no-break space
      {"abc\n", "abc"},
      {"\xE2\x80\x83"
       "abc\xE2\x80\xA9",
       "abc"},  // em space ... paragraph separator
      {"a b", "a b"},
      {"\xC3\xA9", "\xC3\xA9"},  // a non-space character sharing a lead byte with no space
  };
  for (const auto& c : cases) {
    // A fresh home for each row, so no token carries over from the one before.
    testing::TestHome home;
    put(home.root() / ".zorvyn/device-token", c.content);
    auto r = account_read_token();
    ASSERT_TRUE(r) << c.content;
    EXPECT_EQ(*r, c.token) << c.content;
  }
}

TEST(AccountToken, InvalidUtf8IsAnErrorNotNull) {
  testing::TestHome home;
  put(home.root() / ".zorvyn/device-token", "tok\xFF");
  auto r = account_read_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to read device token: stream did not contain valid UTF-8");
}

TEST(AccountToken, WriteRefusesASymlinkAndLeavesItsTargetAlone) {
  testing::TestHome home;
  const auto victim = home.root() / "victim";
  put(victim, "keep");
  fs::create_directories(home.root() / ".zorvyn");
  fs::create_symlink(victim, home.root() / ".zorvyn/device-token");
  auto r = account_write_token("tok");
  ASSERT_FALSE(r);
  // The link points at a plain file, so this error comes from refusing to follow it, not from a
  // real loop.
  EXPECT_EQ(r.error().message,
            "failed to write device token: Too many levels of symbolic links (os error 40)");
  std::ifstream in(victim);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "keep");
}

TEST(AccountToken, WriteFailsWhenTheFolderCannotBeMade) {
  testing::TestHome home;
  put(home.root() / ".zorvyn", "a file where the folder should be");
  auto r = account_write_token("tok");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to create .zorvyn dir: Not a directory (os error 20)");
}

TEST(AccountConsole, EnvironmentOverridesTheBuiltInAddressOnlyWithHttps) {
  ::unsetenv("ZORVYN_CONSOLE");
  // Taken while the variable is unset, this is the fallback that each refused value below must
  // produce.
  const std::string built_in = account_console_url();
  EXPECT_TRUE(built_in.starts_with("https://")) << built_in;
  // A bearer token must never travel in the clear: plain http only to the loopback host, and only
  // in dev/test builds (a local console for the tests).
  const bool test_build = util::test_settings_enabled();
  const struct {
    const char* value;
    bool taken;
  } cases[] = {
      {"https://console.example.org", true},
      {"https://127.0.0.1:8443/base", true},
      {"", false},
      {"http://console.example.org", false},
      {" http://localhost:3000 ", false},
      {"https://", false},
      {"https://user@evil.example", false},
      {"ftp://console.example.org", false},
      {"\xFF", false},
      {"http://localhost:3000", test_build},
      {"http://127.0.0.1:9", test_build},
      {"http://[::1]", test_build},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1@evil.example", false},
  };
  for (const auto& c : cases) {
    ::setenv("ZORVYN_CONSOLE", c.value, 1);
    // An accepted value comes back unchanged, port and path included. A refused one gives the
    // built-in address without an error; the padded localhost row is refused even in test builds,
    // so values aren't trimmed first.
    EXPECT_EQ(account_console_url(), c.taken ? std::string(c.value) : built_in) << c.value;
  }
  ::unsetenv("ZORVYN_CONSOLE");
}

}  // namespace
}  // namespace zorvyn::config
