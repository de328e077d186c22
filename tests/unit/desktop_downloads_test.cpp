// The names downloads are saved under: what a suggested name may not do, and never over a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/downloads.h"
#include "test_home.h"

namespace zorvyn::desktop {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::slurp;

// Only the last path part survives, with both slash and backslash as separators, and then leading
// dots go: ../../.bashrc becomes .bashrc and then bashrc. If nothing is left, the name is
// download.
TEST(DownloadName, SuggestedNamesCannotLeaveTheFolderOrHide) {
  const std::pair<std::string, std::string> cases[] = {
      {"public_users.csv", "public_users.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/b/c.json", "c.json"},
      {"..\\..\\win.ini", "win.ini"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"  spaced name.csv  ", "spaced name.csv"},
      {"tab\there\n.csv", "tabhere.csv"},
      {"ünïcødé.csv", "ünïcødé.csv"},
  };
  for (const auto& [suggested, want] : cases) EXPECT_EQ(safe_download_name(suggested), want) << suggested;
}

TEST(DownloadName, LongNamesAreCutOnACharacterAndKeepTheirExtension) {
  std::string stem;
  // Each é takes two bytes in UTF-8, so a cut at a byte limit could split one. Ending in a whole
  // é.csv shows that the stem was shortened on a character and the extension put back.
  for (int i = 0; i < 200; ++i) stem += "é";  // 400 bytes
  const std::string name = safe_download_name(stem + ".csv");
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_TRUE(name.ends_with("é.csv")) << name;
}

class DownloadFolder : public ::testing::Test {
 protected:
  testing::TestHome home;
  // dir is initialised from home, so home must be declared first.
  fs::path dir = home.root() / "Downloads";
  void SetUp() override { fs::create_directories(dir); }
  void put(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  fs::path temp(const std::string& text) {
    const fs::path p = dir / ".zorvyn-download-test.part";
    std::ofstream(p) << text;
    // Group and others may read the temporary file at first, so the 0600 check after publishing
    // proves that the mode was narrowed.
    fs::permissions(
        p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    return p;
  }
};

TEST_F(DownloadFolder, TakenNamesAreNumberedAndNothingIsReplaced) {
  put("t.csv", "old");
  put("t (1).csv", "older");
  // fs::exists follows links and would report this name as free, so the search must look at the
  // link itself.
  fs::create_symlink(dir / "nowhere", dir / "t (2).csv");  // a dangling link is taken too
  auto placed = publish_download(temp("new"), dir, "t.csv");
  ASSERT_TRUE(placed) << placed.error().message;
  // t.csv, t (1).csv and t (2).csv are taken, which makes 3 the first free number.
  EXPECT_EQ(*placed, dir / "t (3).csv");
  EXPECT_EQ(slurp(*placed), "new");
  EXPECT_EQ(mode_of(*placed), 0600u);
  EXPECT_EQ(slurp(dir / "t.csv"), "old");
  EXPECT_EQ(slurp(dir / "t (1).csv"), "older");
  EXPECT_FALSE(fs::exists(dir / ".zorvyn-download-test.part"));
}

TEST_F(DownloadFolder, NumbersGoBeforeTheExtensionAndAfterNamesWithout) {
  // The number goes before the last dot only, and a dot at the very start does not begin an
  // extension, so .env is numbered at its end.
  const std::pair<std::string, std::string> cases[] = {
      {"report.tar.gz", "report.tar (1).gz"},
      {"README", "README (1)"},
      {".env", ".env (1)"},
  };
  for (const auto& [name, numbered] : cases) {
    put(name, "x");
    auto p = free_download_path(dir, name);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->filename(), numbered);
  }
  EXPECT_EQ(free_download_path(dir, "free.json")->filename(), "free.json");
}

TEST_F(DownloadFolder, AMissingTemporaryFailsAndLeavesTheFolderAlone) {
  put("t.csv", "old");
  // t.csv is taken, so t (1).csv would be the target; a failed publish must not leave an empty
  // file under that name.
  auto placed = publish_download(dir / ".zorvyn-download-gone.part", dir, "t.csv");
  EXPECT_FALSE(placed);
  EXPECT_EQ(slurp(dir / "t.csv"), "old");
  EXPECT_FALSE(fs::exists(dir / "t (1).csv"));
}

}  // namespace
}  // namespace zorvyn::desktop
