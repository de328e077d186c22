/*
 * Runs desktop commands by name through HeadlessHost, with JSON arguments, and checks the answer's
 * value, success flag or exact error text. The theme tests point XDG_CONFIG_HOME at a new
 * temporary folder, so saved, listed and deleted themes are real files under zorvyn/themes there.
 * The last test covers commands that depend on the desktop and shows which fail and which still
 * answer without a window.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/headless_host.h"
#include "platform/atomic_file.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;

class ThemeCommands : public ::testing::Test {
 protected:
  // host_ is built before SetUp runs, so the themes folder has to be worked out after construction
  // for the files to land under root_.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zorvyn-themes-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path themes() const { return root_ / "zorvyn/themes"; }
  Answer call(std::string_view name, Json args) { return host_.call(name, std::move(args)); }

  fs::path root_;
  HeadlessHost host_;
};

TEST_F(ThemeCommands, ListSkipsWhatIsNotAJsonFileAndKeepsAnyJsonValue) {
  EXPECT_EQ(call("theme_list_custom", Json::object()).value(), Json::array());  // no folder yet
  fs::create_directories(themes());
  ASSERT_TRUE(platform::write_file_atomic(themes() / "a.txt", "{}"));
  ASSERT_TRUE(platform::write_file_atomic(themes() / "b.JSON", "{}"));
  ASSERT_TRUE(platform::write_file_atomic(themes() / "c.json", "{not json"));
  ASSERT_TRUE(platform::write_file_atomic(themes() / "d.json", "42"));
  // Only d.json is left: the extension must be lower-case .json, and a file that does not parse is
  // skipped without failing the whole list. The number 42 shows that a theme's shape is not
  // checked on listing.
  EXPECT_EQ(call("theme_list_custom", Json::object()).value(), Json::array({42}));
}

TEST_F(ThemeCommands, SaveWritesSortedPrettyJsonAndReplacesTheSameId) {
  ASSERT_TRUE(call("theme_save_custom", {{"theme", {{"name", "A"}, {"id", "t1"}}}}).ok);
  ASSERT_TRUE(
      call("theme_save_custom", {{"theme", {{"name", "B"}, {"id", "t1"}, {"colors", {{"z", "1"}}}}}}).ok);
  // The id gives the file name, so the second save replaces the first as a whole. Keys come out
  // sorted, indented by two spaces, with no newline at the end.
  EXPECT_EQ(*platform::read_file(themes() / "t1.json"),
            "{\n  \"colors\": {\n    \"z\": \"1\"\n  },\n  \"id\": \"t1\",\n  \"name\": \"B\"\n}");
  EXPECT_TRUE(call("theme_delete_custom", {{"id", "t1"}}).ok);
  EXPECT_EQ(call("theme_delete_custom", {{"id", "t1"}}).error(), "theme 't1' not found");
}

TEST_F(ThemeCommands, RefusesBadIdsAndShapes) {
  // Since the id becomes part of a path, separators of both kinds and two dots anywhere in it are
  // refused, for delete as well as save.
  for (const char* id : {"", "a/b", "a\\b", "..", "a..b"}) {
    EXPECT_EQ(call("theme_save_custom", {{"theme", {{"id", id}}}}).error(),
              "theme id contains invalid characters")
        << id;
    EXPECT_EQ(call("theme_delete_custom", {{"id", id}}).error(), "theme id contains invalid characters")
        << id;
  }
  EXPECT_EQ(call("theme_save_custom", {{"theme", {{"id", 5}}}}).error(),
            "theme JSON must have a string 'id' field");
  EXPECT_EQ(call("theme_save_custom", {{"theme", {{"name", "x"}}}}).error(),
            "theme JSON must have a string 'id' field");
  // A theme that is not an object fails earlier, as a bad argument, before its id is looked at.
  EXPECT_EQ(call("theme_save_custom", {{"theme", Json::array()}}).error(),
            "invalid args `theme` for command `theme_save_custom`: invalid type: sequence, expected a map");
  EXPECT_FALSE(fs::exists(root_ / "a"));
}

TEST(DesktopCommands, WithoutTheWindowTheyFailClearlyAndOpenUrlKeepsToWebMailAndPhone) {
  HeadlessHost host;
  EXPECT_EQ(host.call("clipboard_write", {{"text", "x"}}).error(),
            "the clipboard is not available without the desktop window");
  // The scheme decides: a file address is refused with the list of allowed ones.
  EXPECT_EQ(host.call("open_url", {{"url", "file:///etc/passwd"}}).error(),
            "failed to open URL: only http, https, mailto and tel addresses are opened");
  // These two do not fail without a window: one answers false and the other succeeds.
  EXPECT_EQ(host.call("updater_supported", Json::object()).value(), false);
  EXPECT_TRUE(host.call("set_menu_enabled", {{"enabled", false}}).ok);
}

}  // namespace
}  // namespace zorvyn::app
