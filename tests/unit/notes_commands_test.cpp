// The notes, search and watch commands through the real dispatcher and a headless host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/dispatcher.h"
#include "app/headless_host.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;

// One data folder per test process, set before the notes store is first used.
const fs::path& data_home() {
  // The initialiser runs once, so every later call returns the same folder and the variable is set
  // before any caller goes on. Each case calls this first, because a host that opened the store
  // earlier would use the real data folder.
  static const fs::path dir = [] {
    // mkdtemp writes the chosen name over the X characters in place, so the template has to be a
    // string that can be changed.
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-notes-cmd-XXXXXX").string();
    fs::path d = ::mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", d.c_str(), 1);
    return d;
  }();
  return dir;
}

TEST(NotesCommands, CreateWriteSearchAndErrorsThroughTheDispatcher) {
  data_home();
  HeadlessHost host;
  ASSERT_TRUE(host.call("notes_init", Json::object()).ok);
  EXPECT_TRUE(fs::exists(data_home() / "zorvyn" / "metadata.db"));
  // One store serves all of this file's cases, and the others may have left notes in it.
  const int before = host.call("notes_count", Json::object()).value().get<int>();
  // A null folder puts the note at the top of the notes folder, hence the path without a slash.
  auto created = host.call("notes_create", {{"input", {{"name", "Plan"}, {"dir", nullptr}}}});
  ASSERT_TRUE(created.ok) << created.error();
  EXPECT_EQ(created.value()["path"], "Plan.md");
  EXPECT_EQ(created.value()["meta"]["title"], "Plan");
  auto written = host.call("notes_write", {{"path", "Plan.md"}, {"content", "# Plan\nThe roadmap"}});
  ASSERT_TRUE(written.ok) << written.error();
  // The excerpt drops the heading mark and joins the lines with a space: "# Plan\nThe roadmap"
  // becomes "Plan The roadmap".
  EXPECT_EQ(written.value()["excerpt"], "Plan The roadmap");
  // The last word of a query matches as a prefix, so "road" finds "roadmap". Exactly one hit is
  // expected, so no other case in this process may leave a note with a word that starts this way.
  auto hits = host.call("notes_search", {{"query", "road"}});
  ASSERT_TRUE(hits.ok);
  ASSERT_EQ(hits.value().size(), 1u);
  EXPECT_EQ(hits.value()[0]["path"], "Plan.md");
  // Creating added one row and writing to the same path reused it, so the count grows by one, not
  // two.
  EXPECT_EQ(host.call("notes_count", Json::object()).value(), before + 1);

  EXPECT_EQ(host.call("notes_read", {{"path", "../x.md"}}).error(), "path traversal ('..') not allowed");
  EXPECT_EQ(host.call("notes_create", {{"input", {{"dir", "x"}}}}).error(),
            "invalid args `input` for command `notes_create`: missing field `name`");
  EXPECT_EQ(host.call("notes_read", Json::object()).error(),
            "invalid args `path` for command `notes_read`: command notes_read missing required key path");
  // An apostrophe is not valid in an FTS5 query. The rest of the message comes from SQLite, so
  // only the start is compared: rfind from position 0 gives 0 just for a prefix.
  EXPECT_EQ(host.call("notes_search", {{"query", "what's"}}).error().rfind("fts search error: ", 0), 0u);
  EXPECT_EQ(host.extra_answers(), 0u);
}

TEST(NotesCommands, MovesToTheRootWithAnEmptyFolderAndDeletesFolders) {
  data_home();
  HeadlessHost host;
  ASSERT_TRUE(host.call("notes_init", Json::object()).ok);
  // Slashes in the name create folders, so this note lands at "deep/er/Move me.md" with no folder
  // argument.
  ASSERT_TRUE(host.call("notes_create", {{"input", {{"name", "deep/er/Move me"}}}}).ok);
  // No folder keeps the note where it is; "" is the notes folder itself.
  auto kept = host.call("notes_rename",
                        {{"oldPath", "deep/er/Move me.md"}, {"newName", "Moved"}, {"newDir", nullptr}});
  ASSERT_TRUE(kept.ok) << kept.error();
  EXPECT_EQ(kept.value()["path"], "deep/er/Moved.md");
  auto root =
      host.call("notes_rename", {{"oldPath", "deep/er/Moved.md"}, {"newName", "Moved"}, {"newDir", ""}});
  ASSERT_TRUE(root.ok) << root.error();
  EXPECT_EQ(root.value()["path"], "Moved.md");

  // The earlier note has left "deep", so a new one goes in to give the folder deletion an index
  // row to remove.
  ASSERT_TRUE(host.call("notes_create", {{"input", {{"name", "deep/Inside"}}}}).ok);
  EXPECT_TRUE(host.call("notes_delete_dir", {{"dirPath", "deep"}}).ok);
  EXPECT_FALSE(fs::exists(data_home() / "zorvyn" / "notes" / "deep"));
  auto list = host.call("notes_list", Json::object());
  ASSERT_TRUE(list.ok);
  // A note row that outlived its file would still be listed here, so the check covers the index as
  // well as the disk.
  for (const auto& n : list.value())
    EXPECT_NE(n["path"].get<std::string>().rfind("deep/", 0), 0u) << n["path"];
  EXPECT_EQ(host.call("notes_delete_dir", {{"dirPath", "deep"}}).error(), "folder not found: deep");
  EXPECT_EQ(
      host.call("notes_delete_dir", Json::object()).error(),
      "invalid args `dirPath` for command `notes_delete_dir`: command notes_delete_dir missing required "
      "key dirPath");
  EXPECT_EQ(host.extra_answers(), 0u);
}

TEST(NotesCommands, SearchAndWatchThroughTheDispatcher) {
  data_home();
  HeadlessHost host;
  const fs::path dir = data_home() / "tree";
  fs::create_directories(dir / "src");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // search starts.
  std::ofstream(dir / "src" / "a.ts") << "const needle = 1;\n";
  auto found = host.call(
      "search_text",
      {{"rootPath", dir.string()}, {"query", "NEEDLE"}, {"regex", false}, {"includePatterns", "*.ts"}});
  ASSERT_TRUE(found.ok) << found.error();
  // The query is in capitals and still matches, as no case option was given. Columns count from 1:
  // "const " takes six characters, so "needle" starts at column 7.
  EXPECT_EQ(found.value(),
            Json::parse(R"([{"column":7,"line":1,"path":"src/a.ts","text":"const needle = 1;"}])"));
  EXPECT_EQ(
      host.call("search_text", {{"rootPath", "/nonexistent"}, {"query", "x"}, {"regex", false}}).error(),
      "Current folder is not available");

  const std::string id = dir.string();  // the page uses folder paths as ids
  // The watch must be running before the new file is written, or there would be no change left for
  // it to report.
  ASSERT_TRUE(host.call("start_watch_dir", {{"path", dir.string()}, {"watchId", id}}).ok);
  std::ofstream(dir / "new.txt") << "x";
  EXPECT_TRUE(host.wait_for_event("fs-change:" + id));
  // The event carries no details, so a listener has to read the folder again to learn what
  // changed.
  EXPECT_TRUE(host.events_named("fs-change:" + id)[0].payload.is_null());
  EXPECT_TRUE(host.call("stop_watch_dir", {{"watchId", id}}).ok);
  // Stopping an id that was not started counts as success, so a caller may stop twice.
  EXPECT_TRUE(host.call("stop_watch_dir", {{"watchId", "never"}}).ok);
  EXPECT_EQ(host.call("start_watch_dir", {{"path", "/nonexistent/w"}, {"watchId", "w"}}).error(),
            "failed to watch /nonexistent/w: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zorvyn::app
