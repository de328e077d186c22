// The local file commands through the process-wide dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "unit/local_files_fixture.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;

// Calls the local file commands by name with JSON arguments and checks the JSON or error text that
// comes back, so argument parsing, the command body and the answer format are tested together. The
// scratch folder comes from LocalFilesTest and host_ makes the calls. One test walks a file
// through its life, where later steps rely on what earlier ones left on disk; another passes
// arguments of the wrong shape.
class LocalFilesCommands : public transfer::testing_support::LocalFilesTest {
 protected:
  // Runs after the test body and TearDown, so it covers the calls of the whole test. The fatal
  // ASSERT macros of gtest cannot be used in a destructor, hence EXPECT.
  ~LocalFilesCommands() override { EXPECT_EQ(host_.extra_answers(), 0u); }
  HeadlessHost host_;
};

TEST_F(LocalFilesCommands, AllRowsAreInstalled) {
  EXPECT_TRUE(command_dispatcher().registration_errors().empty());
  for (const char* name : {"transfer_list_local_dir", "transfer_stat_items", "transfer_copy_local_item",
                           "transfer_read_text_file", "transfer_write_text_file", "read_file_data",
                           "read_file_base64", "transfer_delete_item", "transfer_rename_item",
                           "transfer_create_dir", "transfer_create_file", "transfer_set_permissions"})
    EXPECT_TRUE(command_dispatcher().installed(name)) << name;
}

TEST_F(LocalFilesCommands, EditFlowThroughTheDispatcher) {
  const std::string dir = root().string();
  const std::string file = (root() / "note.txt").string();
  EXPECT_EQ(host_.call("transfer_create_file", {{"parentPath", dir}, {"name", "note.txt"}}).value(), file);
  // The content is four characters in five UTF-8 bytes. Saved as windows-1252, the pair C3 A9
  // becomes the single byte E9, which is why the sizes below are 4.
  EXPECT_TRUE(host_
                  .call("transfer_write_text_file",
                        {{"path", file}, {"content", "caf\xC3\xA9"}, {"encoding", "windows-1252"}})
                  .value()
                  .is_null());
  EXPECT_EQ(host_.call("read_file_data", {{"path", file}}).value(),
            (Json{{"kind", "text"}, {"content", "caf\xC3\xA9"}, {"encoding", "windows-1252"}, {"size", 4}}));
  // The lone E9 at the end is not valid UTF-8, and this command has no fallback encoding, unlike
  // read_file_data above.
  EXPECT_EQ(host_.call("transfer_read_text_file", {{"path", file}}).error(),
            "read " + file + ": stream did not contain valid UTF-8");
  EXPECT_EQ(host_.call("read_file_base64", {{"path", file}, {"maxBytes", nullptr}}).value(),
            "data:application/octet-stream;base64,Y2Fm6Q==");

  EXPECT_EQ(host_.call("transfer_create_dir", {{"parentPath", dir}, {"name", "sub"}}).value(), dir + "/sub");
  EXPECT_EQ(host_.call("transfer_copy_local_item", {{"sourcePath", file}, {"destinationDir", dir + "/sub"}})
                .value(),
            dir + "/sub/note.txt");
  // The folder sub exists by now, so the rename must fail and leave note.txt in place for the
  // steps that follow.
  EXPECT_EQ(host_.call("transfer_rename_item", {{"path", file}, {"newName", "sub"}}).error(),
            "rename " + file + ": File exists (os error 17)");
  EXPECT_TRUE(host_.call("transfer_set_permissions", {{"path", file}, {"mode", 0600}}).value().is_null());

  const Json listing = host_.call("transfer_list_local_dir", {{"path", dir}}).value();
  EXPECT_EQ(listing["path"], dir);
  // Folders sort first, so index 1 is note.txt, which has just been given mode 0600.
  ASSERT_EQ(listing["entries"].size(), 2u);
  EXPECT_EQ(listing["entries"][0]["name"], "sub");
  EXPECT_EQ(listing["entries"][1]["permissions"], "rw-------");
  EXPECT_EQ(listing["entries"][1].size(), 7u);

  const Json items = host_.call("transfer_stat_items", {{"paths", {file}}}).value();
  EXPECT_EQ(items[0]["size"], 4);
  // sub still holds the copied note.txt, so the delete has to remove a folder with content.
  EXPECT_TRUE(host_.call("transfer_delete_item", {{"path", dir + "/sub"}}).value().is_null());
  EXPECT_FALSE(fs::exists(root() / "sub"));
}

TEST_F(LocalFilesCommands, BadArgumentsAreRejectedBeforeTheBody) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"transfer_rename_item",
       {{"path", "/tmp/x"}},
       "invalid args `newName` for command `transfer_rename_item`: command transfer_rename_item missing "
       "required key "
       "newName"},
      {"transfer_set_permissions",
       {{"path", "/tmp/x"}, {"mode", -1}},
       "invalid args `mode` for command `transfer_set_permissions`: "},
      {"read_file_data",
       {{"path", "/tmp/x"}, {"maxBytes", "10"}},
       "invalid args `maxBytes` for command `read_file_data`: "},
      {"transfer_stat_items",
       {{"paths", "/tmp"}},
       "invalid args `paths` for command `transfer_stat_items`: "},
      {"transfer_list_local_dir",
       {{"path", 5}},
       "invalid args `path` for command `transfer_list_local_dir`: "},
  };
  for (const auto& c : cases) {
    const Answer a = host_.call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    // Only the start is compared: most rows end at the colon and leave the wording of the type
    // error open.
    EXPECT_TRUE(a.error().starts_with(c.error)) << a.error();
  }
  // These arguments are well formed, so the error comes from the command itself and has no
  // "invalid args" prefix.
  EXPECT_EQ(host_.call("transfer_list_local_dir", {{"path", (root() / "none").string()}}).error(),
            "path does not exist: " + (root() / "none").string());
}

}  // namespace
}  // namespace zorvyn::app
