// Local folder listing, item descriptions and item operations on a real file system.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file_copy.h"
#include "transfer/dir_entry.h"
#include "transfer/local_items.h"
#include "transfer/local_listing.h"
#include "transfer/local_paths.h"
#include "unit/local_files_fixture.h"
#include "unit/test_home.h"

namespace zorvyn::transfer {
namespace {
namespace fs = std::filesystem;
using testing_support::LocalFilesTest;

// Checks folder listings, item descriptions, path preparation and the copy, delete, rename, create
// and chmod operations. The first tests work on plain values: sort order, lower-casing, permission
// text, JSON and path parsing. The rest build a small tree in the scratch folder of
// LocalFilesTest, run an operation, and then look at the disk as well as at the answer, since a
// refused operation must leave existing items as they were. Steps that need an unprivileged user
// or a small file system run in a child process and report back as text.
TransferDirEntry named(std::string name, bool dir = false) {
  TransferDirEntry e;
  e.name = std::move(name);
  e.is_dir = dir;
  return e;
}

// Reduces the entries to their names, so a whole order can be compared in one assertion.
std::vector<std::string> names_of(const std::vector<TransferDirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ListingOrder, FoldersFirstThenLowerCasedCodePointOrderStable) {
  // The rows separate this order from similar ones. "b" and "B" are equal once lower-cased and
  // keep their input order. Digits are compared as characters, so "10" comes before "9". "_" (5F)
  // comes before "a" (61), and U+00E4 comes after "z", since no language rules apply.
  struct Case {
    std::vector<TransferDirEntry> in;
    std::vector<std::string> out;
  } cases[] = {
      {{named("b"), named("A"), named("z", true), named("B")}, {"z", "A", "b", "B"}},
      {{named("9"), named("10")}, {"10", "9"}},
      {{named("a"), named("_x")}, {"_x", "a"}},
      {{named("Zeta"), named("alpha")}, {"alpha", "Zeta"}},
      {{named("\xC3\x84rger"), named("zz"), named("Apple")}, {"Apple", "zz", "\xC3\x84rger"}},
      {{named("file"), named("Dir", true), named("cat", true)}, {"cat", "Dir", "file"}},
  };
  // The loop variable is not const because sort_dir_entries sorts in place.
  for (auto& c : cases) {
    sort_dir_entries(c.in);
    EXPECT_EQ(names_of(c.in), c.out);
  }
}

TEST(ListingOrder, LowerCasingIsTheFullUnicodeMapping) {
  // Final sigma depends on its position; U+0130 lower-cases to two code points.
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // The answer is "i" followed by the combining dot U+0307 (CC 87), so the result can have more
  // code points than the input.
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(unicode_lower("ABC.Txt"), "abc.txt");
  // A byte that is not UTF-8 becomes U+FFFD instead of causing a failure, which matters because
  // Linux file names may hold such bytes.
  EXPECT_EQ(unicode_lower("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(PermissionText, NineLowBitsOnly) {
  // Bits above the low nine are dropped: 0100644 carries the regular-file type and still reads
  // "rw-r--r--", and the set-user-ID bit of 04711 does not turn the "x" into an "s".
  struct Case {
    uint32_t mode;
    const char* text;
  } cases[] = {{0755, "rwxr-xr-x"}, {0640, "rw-r-----"},    {07777, "rwxrwxrwx"},
               {0, "---------"},    {0100644, "rw-r--r--"}, {04711, "rwx--x--x"}};
  for (const auto& c : cases) EXPECT_EQ(permission_text(c.mode), c.text) << std::oct << c.mode;
}

// Comparing the dumped text also fixes the key order. Entry x has no optional field set, so it
// shows that absent values are written as null and not left out.
TEST(ListingRecords, JsonHasEveryKeyInOrderWithNulls) {
  TransferDirSnapshot snap;
  snap.path = "/";
  snap.entries.push_back(named("x"));
  TransferDirEntry full = named("y", true);
  full.path = "/y";
  full.size = 5;
  full.modified_ms = 999;
  full.permissions = "rwxr-xr-x";
  snap.entries.push_back(full);
  EXPECT_EQ(
      to_json(snap).dump(),
      R"({"path":"/","parentPath":null,"entries":[)"
      R"({"name":"x","path":"","isDir":false,"isSymlink":false,"size":null,"modifiedMs":null,"permissions":null},)"
      R"({"name":"y","path":"/y","isDir":true,"isSymlink":false,"size":5,"modifiedMs":999,"permissions":"rwxr-xr-x"}]})");
  // An empty list must be "[]", not null.
  EXPECT_EQ(to_json(std::vector<TransferDirEntry>{}).dump(), "[]");
}

TEST(LocalPaths, PreparationAndExtensions) {
  testing::TestHome test_home;  // puts HOME back
  ::setenv("HOME", "/home/someone", 1);
  // Trimming covers Unicode spaces, here U+3000 in front and U+00A0 behind. "~" is expanded only
  // when it stands alone or before "/", so "~docs" and "a/~" stay as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  /tmp/x \t", "/tmp/x"}, {"\xE3\x80\x80/tmp/y\xC2\xA0", "/tmp/y"},
      {"~", "/home/someone"},    {" ~/docs ", "/home/someone/docs"},
      {"~docs", "~docs"},        {"a/~", "a/~"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_local_path(c.in).value(), fs::path(c.out)) << c.in;
  // The length 8 keeps the NUL inside the string. Without this check, a system call taking a C
  // string would act on "/tmp/a", a different path.
  EXPECT_EQ(prepare_local_path(std::string("/tmp/a\0b", 8)).error().message,
            "invalid path: contains a NUL byte");
  // The NUL is the last character here and is still reported, so trimming does not remove it.
  EXPECT_EQ(prepare_local_name(std::string(" a\0", 3)).error().message, "invalid name: contains a NUL byte");

  // "name." has an empty extension, which is different from none. A leading dot as in ".profile"
  // does not start an extension, a trailing slash is ignored, and an extension that is not UTF-8
  // counts as none.
  struct Ext {
    const char* path;
    std::optional<std::string> ext;
  } exts[] = {{"/x/Photo.PNG", "png"},
              {"archive.tar.gz", "gz"},
              {".profile", std::nullopt},
              {"README", std::nullopt},
              {"name.", ""},
              {"/x/y.JPG/", "jpg"},
              {"/x/..", std::nullopt},
              {"a.\xFF", std::nullopt},
              {"\xC3\x89T\xC3\x89.\xC3\x89", "\xC3\xA9"}};
  for (const auto& e : exts) EXPECT_EQ(file_extension_lower(e.path), e.ext) << e.path;
  EXPECT_TRUE(is_image_extension("tif"));
  // The lookup expects an extension that is already lower-cased, as file_extension_lower returns
  // it.
  EXPECT_FALSE(is_image_extension("PNG"));
  EXPECT_FALSE(is_image_extension("svg"));
}

// The pointer refers into the snapshot, so it is valid only as long as the snapshot is, and it is
// null when no entry has that name.
const TransferDirEntry* find(const TransferDirSnapshot& s, const std::string& name) {
  for (const auto& e : s.entries)
    if (e.name == name) return &e;
  return nullptr;
}

TEST_F(LocalFilesTest, ListingDescribesEachKindOfEntry) {
  const fs::path file = write("dir/b.txt", "hello");
  fs::permissions(file, fs::perms(0640));
  // 999,000,000 ns after the epoch is 999 ms, so the time has to be built from the nanoseconds
  // too; whole seconds would give 0.
  set_mtime(file, 0, 999'000'000);
  const fs::path old = write("dir/old.txt", "x");
  // -2 s plus 0.5 s is 1.5 s before the epoch. The listing reports no time for it, as checked
  // below.
  set_mtime(old, -2, 500'000'000);  // 1969-12-31T23:59:58.5Z
  mkdir("dir/Z");
  fs::create_symlink(file, root() / "dir/link-file");
  fs::create_symlink(root() / "dir/Z", root() / "dir/link-dir");
  fs::create_symlink(root() / "dir/gone", root() / "dir/dangling");
  fifo("dir/pipe");
  // The name starts with the byte FF, which is not UTF-8. The entry must still be listed, with
  // U+FFFD in its place.
  write(std::string("dir/\xFF.bin"), "");

  // Spaces around the path are trimmed and the folder is listed by its canonical path.
  const auto snap = transfer_list_local_dir("  " + (root() / "dir/./").string() + " ");
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(snap->path, (root() / "dir").string());
  EXPECT_EQ(snap->parent_path, root().string());
  // link-dir is sorted with the folders because its target is one, and it comes before Z because
  // names are compared in lower case. The dangling link and the link to a file sort among the
  // files. U+FFFD is above the ASCII letters, so that name comes last.
  EXPECT_EQ(names_of(snap->entries),
            (std::vector<std::string>{"link-dir", "Z", "b.txt", "dangling", "link-file", "old.txt", "pipe",
                                      "\xEF\xBF\xBD.bin"}));

  const auto* b = find(*snap, "b.txt");
  EXPECT_EQ(b->path, (root() / "dir/b.txt").string());
  EXPECT_EQ(b->size, 5u);
  EXPECT_EQ(b->modified_ms, 999u);
  EXPECT_EQ(b->permissions, "rw-r-----");
  EXPECT_FALSE(b->is_dir || b->is_symlink);

  EXPECT_EQ(find(*snap, "old.txt")->modified_ms, std::nullopt);

  const auto* ld = find(*snap, "link-dir");
  // Both flags are set: is_dir describes the target and is_symlink the entry itself.
  EXPECT_TRUE(ld->is_dir && ld->is_symlink);
  EXPECT_EQ(ld->size, std::nullopt);

  const auto* dangling = find(*snap, "dangling");
  EXPECT_TRUE(dangling->is_symlink);
  EXPECT_FALSE(dangling->is_dir);
  // With no target to describe, the size is that of the link, which on Linux is the length of the
  // path stored in it.
  EXPECT_EQ(dangling->size, (root() / "dir/gone").string().size());  // the link's own size

  const auto* lf = find(*snap, "link-file");
  EXPECT_TRUE(lf->is_symlink);
  EXPECT_FALSE(lf->is_dir);

  const auto* z = find(*snap, "Z");
  EXPECT_TRUE(z->is_dir);
  EXPECT_EQ(z->size, std::nullopt);
}

TEST_F(LocalFilesTest, ListingChoosesTheFolderAndReportsBadOnes) {
  ::setenv("HOME", root().c_str(), 1);
  mkdir("sub/inner");
  write("afile", "x");
  // No path, an empty one, spaces alone and "~" all mean the home folder. HOME points to the
  // scratch folder here, and TearDown restores it.
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   "),
        std::optional<std::string>("~")}) {
    const auto snap = transfer_list_local_dir(blank);
    ASSERT_TRUE(snap) << snap.error().message;
    EXPECT_EQ(snap->path, root().string());
  }
  EXPECT_EQ(transfer_list_local_dir("~/sub")->entries.size(), 1u);

  const auto top = transfer_list_local_dir("/");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->path, "/");
  // The root folder has no parent, so the field stays empty instead of naming "/" again.
  EXPECT_EQ(top->parent_path, std::nullopt);
  EXPECT_TRUE(transfer_list_local_dir((root() / "sub/inner").string())->entries.empty());

  EXPECT_EQ(transfer_list_local_dir((root() / "missing").string()).error().message,
            "path does not exist: " + (root() / "missing").string());
  EXPECT_EQ(transfer_list_local_dir((root() / "afile").string()).error().message,
            "path is not a directory: " + (root() / "afile").string());
}

TEST_F(LocalFilesTest, ListingTenThousandEntriesIsComplete) {
  const fs::path dir = mkdir("many");
  // Each stream is a temporary that closes at the end of its statement, so 10,000 files do not use
  // up the file descriptors.
  for (int i = 0; i < 10000; ++i) std::ofstream(dir / ("f" + std::to_string(i)));
  const auto snap = transfer_list_local_dir(dir.string());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->entries.size(), 10000u);
  EXPECT_EQ(snap->entries.front().name, "f0");
  EXPECT_EQ(snap->entries[1].name, "f1");
  // Names are ordered as text, so "f10" follows "f1" and comes before "f2".
  EXPECT_EQ(snap->entries[2].name, "f10");
}

TEST_F(LocalFilesTest, StatItemsFollowsLinksAndFailsWhole) {
  ::setenv("HOME", root().c_str(), 1);
  const fs::path file = write("f.txt", "12345");
  mkdir("d");
  fs::create_symlink(root() / "d", root() / "ld");
  fs::create_symlink(root() / "gone", root() / "dangling");

  // No paths is a valid request with an empty answer, not an error.
  EXPECT_TRUE(transfer_stat_items({})->empty());

  const std::string ld = " " + (root() / "ld").string();
  // The elements cover a path without a name, a home path in spaces, a link to a folder, a plain
  // file and a path ending in "..". The answers come back in the order of the request, which the
  // index checks below rely on.
  const auto items = transfer_stat_items({"/", " ~ ", ld, file.string(), (root() / "d/..").string()});
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].name, "/");
  EXPECT_TRUE((*items)[0].is_dir);
  EXPECT_EQ((*items)[0].size, std::nullopt);
  EXPECT_EQ((*items)[1].path, root().string());
  // "~" is expanded before the name is taken, so the name is the last part of the home path.
  EXPECT_EQ((*items)[1].name, root().filename().string());
  EXPECT_TRUE((*items)[2].is_dir && (*items)[2].is_symlink);
  EXPECT_EQ((*items)[2].size, std::nullopt);
  // The leading space is gone, but the path still names the link and not the folder it points to.
  EXPECT_EQ((*items)[2].path, (root() / "ld").string());
  EXPECT_EQ((*items)[3].size, 5u);
  EXPECT_EQ((*items)[3].permissions.value_or("").size(), 9u);
  EXPECT_EQ((*items)[4].name, (root() / "d/..").string());  // no last component: the element as given

  // The two trailing spaces reappear in the error, which quotes the element as it was given. The
  // good file in front does not help: one bad element fails the whole call.
  const std::string dangling = (root() / "dangling").string() + "  ";
  EXPECT_EQ(transfer_stat_items({file.string(), dangling}).error().message,
            "Cannot stat " + dangling + ": No such file or directory (os error 2)");
}

TEST_F(LocalFilesTest, CopyFileIntoFolderReplacesSameNameAndNeverItself) {
  const fs::path src = write("src/a.txt", "new content");
  fs::permissions(src, fs::perms(0751));
  write("dst/a.txt", "old");
  // The folder already exists from the write above; the helper accepts that and returns its path.
  const fs::path dst = mkdir("dst");

  // A missing name and a blank one both keep the source's name. The second round replaces the copy
  // made by the first, so replacing is tested twice.
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    const auto r = transfer_copy_local_item(src.string(), dst.string(), name);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (dst / "a.txt").string());
    EXPECT_EQ(read(dst / "a.txt"), "new content");
    // The replaced file takes the source's mode 0751 along with its bytes.
    EXPECT_EQ(fs::status(dst / "a.txt").permissions(), fs::perms(0751));
  }
  EXPECT_EQ(transfer_copy_local_item(src.string(), dst.string(), " b.txt ").value(),
            (dst / "b.txt").string());

  // Onto itself: refused, the file keeps its bytes.
  const auto self = transfer_copy_local_item(src.string(), (root() / "src").string(), std::nullopt);
  // The target src/a.txt is the source itself. Emptying the target before copying would destroy
  // the only copy, so this must be an error.
  EXPECT_EQ(self.error().message, "failed to copy file " + src.string() + " -> " + src.string() +
                                      ": source and destination are the same file");
  EXPECT_EQ(read(src), "new content");
  // No other name may be left in the folder, such as a temporary file.
  for (const auto& e : fs::directory_iterator(root() / "src")) EXPECT_EQ(e.path().filename(), "a.txt");
}

TEST_F(LocalFilesTest, CopyChecksItsInputsInOrder) {
  const fs::path file = write("f", "x");
  const fs::path dir = mkdir("d");
  const fs::path missing = root() / "missing";
  fifo("pipe");
  // "/" is refused because it has no last part to name the copy. The last two rows are both copies
  // into the source itself: copying d into its own parent would target d again, and copying the
  // scratch folder into d would place it inside the tree being read.
  struct Case {
    std::string source, dest, error;
  } cases[] = {
      {missing.string(), dir.string(), "source does not exist: " + missing.string()},
      {file.string(), missing.string(), "destination does not exist: " + missing.string()},
      {file.string(), file.string(), "destination is not a directory: " + file.string()},
      {"/", dir.string(), "invalid source path: /"},
      {(root() / "pipe").string(), dir.string(), "unsupported source type: " + (root() / "pipe").string()},
      {dir.string(), root().string(), "cannot copy a folder into itself: " + dir.string()},
      {root().string(), dir.string(), "cannot copy a folder into itself: " + root().string()},
  };
  for (const auto& c : cases) {
    const auto r = transfer_copy_local_item(c.source, c.dest, std::nullopt);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error().message, c.error);
  }
  // The refusal came before the target folder was created inside d.
  EXPECT_FALSE(fs::exists(dir / fs::path(root()).filename()));
}

TEST_F(LocalFilesTest, FolderCopyMergesAndSkipsWhatIsNotAFileOrFolder) {
  write("src/top.txt", "top");
  write("src/sub/deep.txt", "deep");
  mkdir("src/empty");
  fs::create_symlink(root() / "src/top.txt", root() / "src/link-file");
  mkdir("outside");
  fs::create_symlink(root() / "outside", root() / "src/link-dir");
  // This link points back to an ancestor, so a copy that followed links would descend without end.
  fs::create_symlink(root() / "src", root() / "src/sub/loop");
  fifo("src/pipe");
  // dst/src exists beforehand with one file that is also in the source and one that is not: the
  // first must be replaced and the second kept.
  write("dst/src/top.txt", "old top");
  write("dst/src/keep.txt", "keep");

  const auto r = transfer_copy_local_item((root() / "src").string(), (root() / "dst").string(), std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  const fs::path out = root() / "dst/src";
  EXPECT_EQ(read(out / "top.txt"), "top");
  EXPECT_EQ(read(out / "keep.txt"), "keep");
  EXPECT_EQ(read(out / "sub/deep.txt"), "deep");
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  // symlink_status looks at the entry itself, so a link that was copied but points nowhere would
  // be noticed too.
  for (const char* absent : {"link-file", "link-dir", "sub/loop", "pipe"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / absent))) << absent;

  // A missing target with missing parents is created whole.
  ASSERT_TRUE(copy_dir_recursive(root() / "src/empty", root() / "new/a/b"));
  EXPECT_TRUE(fs::is_directory(root() / "new/a/b"));
}

TEST_F(LocalFilesTest, FolderCopyStopsAtAnUnreadableFile) {
  write("src/a.txt", "a");
  const fs::path locked = write("src/b.txt", "b");
  // With no permission bits the file cannot be opened by nobody, nor by its owner when the test
  // runs without root.
  fs::permissions(locked, fs::perms::none);
  write("src/c.txt", "c");
  // Open to everyone, so that reading b.txt is the only step that can fail for lack of permission.
  fs::permissions(mkdir("dst"), fs::perms(0777));
  const std::string error = as_nobody([&] {
    const auto r = copy_dir_recursive(root() / "src", root() / "dst");
    return r ? std::string("copied") : r.error().message;
  });
  EXPECT_EQ(error, "failed to copy file " + locked.string() + " -> " + (root() / "dst/b.txt").string() +
                       ": Permission denied (os error 13)");
  // The failed file must not appear in the target, not even empty. Nothing is asserted about a.txt
  // and c.txt, so the test does not depend on the order of copying.
  EXPECT_FALSE(fs::exists(root() / "dst/b.txt"));
}

// copy_file_range refuses pairs on different file-system types (here ext4 or the like into a
// tmpfs); the copy must fall back and still be exact.
TEST_F(LocalFilesTest, FileCopyAcrossFileSystemsFallsBack) {
  // The 17 extra bytes make the size, 3,145,745, a non-multiple of the usual block sizes, so the
  // last read is a short one.
  std::string bytes(3 * (1u << 20) + 17, '\0');
  // i * 131 alone would repeat every 256 bytes. Adding i / 7 stretches the period to 1,792, which
  // does not divide 4,096 or 1 MiB, so a block of such a size written in the wrong place changes
  // the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  const fs::path src = write("src.bin", bytes);
  const fs::path mnt = mkdir("mnt");
  const std::string out = with_tmpfs(mnt, "16m", [&] {
    const auto r = platform::copy_file(src, mnt / "copy.bin");
    // On success *r is the number of bytes copied, which goes into the answer next to the
    // comparison.
    if (!r) return r.error().message;
    return std::string(read(mnt / "copy.bin") == bytes ? "same" : "different") + " " + std::to_string(*r);
  });
  EXPECT_EQ(out, "same " + std::to_string(bytes.size()));
}

// A copy that stops part-way (cancelled, or the target's disk full) leaves the old target and no
// partial file behind.
TEST_F(LocalFilesTest, FileCopyThatStopsLeavesTheOldTarget) {
  const fs::path src = write("src.bin", std::string(4u << 20, 'n'));
  const fs::path dst = write("dst.bin", "old");
  int calls = 0;
  // The callback returns true on its first call (1 < 2) and false on its second (2 < 2), which
  // cancels the copy. With 4 MiB in chunks of 1 MiB, the copy is still incomplete then.
  platform::CopyOptions cancel{.on_progress = [&](uint64_t) { return ++calls < 2; }, .chunk_bytes = 1u << 20};
  EXPECT_EQ(platform::copy_file(src, dst, cancel).error().message, "CANCELLED");
  EXPECT_EQ(read(dst), "old");
  // src.bin and dst.bin are the two entries; a partial file would be a third. The mount folder is
  // created only after this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);

  const fs::path mnt = mkdir("small");
  const std::string out = with_tmpfs(mnt, "1m", [&] {
    std::ofstream(mnt / "dst.bin") << "old";
    // The name "dst.bin" is given so that the copy aims at the existing file. Its 4 MiB cannot fit
    // into the 1 MiB file system.
    const auto r = transfer_copy_local_item(src.string(), mnt.string(), "dst.bin");
    return (r ? std::string("copied") : r.error().message) + "|" + read(mnt / "dst.bin") + "|" +
           std::to_string(std::distance(fs::directory_iterator(mnt), fs::directory_iterator()));
  });
  EXPECT_EQ(out, "failed to copy file " + src.string() + " -> " + (mnt / "dst.bin").string() +
                     ": No space left on device (os error 28)|old|1");
}

TEST_F(LocalFilesTest, CopyDoesNotReplaceATargetTheUserMayNotWrite) {
  const fs::path src = write("src.txt", "new");
  const fs::path dir = mkdir("shared");
  fs::permissions(dir, fs::perms(0777));
  const fs::path target = write("shared/src.txt", "owner's");
  fs::permissions(target, fs::perms(0644));
  // Nobody may create and rename in the 0777 folder but has only read access to the 0644 target. A
  // replacement by rename needs just the folder's permission, so the copy has to check the target
  // as well.
  const std::string error = as_nobody([&] {
    const auto r = transfer_copy_local_item(src.string(), dir.string(), std::nullopt);
    return r ? std::string("copied") : r.error().message;
  });
  EXPECT_EQ(error, "failed to copy file " + src.string() + " -> " + target.string() +
                       ": Permission denied (os error 13)");
  EXPECT_EQ(read(target), "owner's");
}

TEST_F(LocalFilesTest, DeleteRemovesTreesAndLinksWithoutFollowing) {
  write("outside/precious.txt", "keep");
  write("tree/a/b.txt", "x");
  // The link sits inside the tree to be deleted. Following it would delete outside/precious.txt,
  // which the last read checks.
  fs::create_symlink(root() / "outside", root() / "tree/a/link");
  fs::create_symlink(root() / "outside", root() / "dirlink");
  fs::create_symlink(root() / "gone", root() / "dangling");

  ASSERT_TRUE(transfer_delete_item((root() / "tree").string()));
  EXPECT_FALSE(fs::exists(root() / "tree"));
  ASSERT_TRUE(transfer_delete_item((root() / "dirlink").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "dirlink")));
  ASSERT_TRUE(transfer_delete_item((root() / "dangling").string()));
  // A plain exists() follows the link and would be false even if it were still there, so the link
  // itself is examined.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "dangling")));
  EXPECT_EQ(read(root() / "outside/precious.txt"), "keep");

  // Deleting the same path again is an error, not a silent success.
  EXPECT_EQ(transfer_delete_item((root() / "tree").string()).error().message,
            "path does not exist: " + (root() / "tree").string());
}

TEST_F(LocalFilesTest, RenameNeverReplacesAnExistingItem) {
  const fs::path a = write("a.txt", "A");
  const fs::path b = write("b.txt", "B");
  mkdir("d");

  const auto onto = transfer_rename_item(a.string(), "b.txt");
  // A plain POSIX rename would replace b.txt without a word. Both files are read afterwards to
  // show that neither changed.
  EXPECT_EQ(onto.error().message, "rename " + a.string() + ": File exists (os error 17)");
  EXPECT_EQ(read(a), "A");
  EXPECT_EQ(read(b), "B");
  EXPECT_EQ(transfer_rename_item(a.string(), "d").error().message,
            "rename " + a.string() + ": File exists (os error 17)");

  // Path and name are both trimmed, and the item stays in its folder: only the last part of the
  // path changes.
  EXPECT_EQ(transfer_rename_item(" " + a.string(), " c.txt ").value(), (root() / "c.txt").string());
  EXPECT_EQ(read(root() / "c.txt"), "A");
  // With the trailing slash, std::filesystem would give d itself as the parent. The result must
  // still be e beside it, not inside it.
  EXPECT_EQ(transfer_rename_item((root() / "d/").string(), "e").value(), (root() / "e").string());

  // These are refused for their form. A name with "/" would move the item to another folder, and
  // the string with a NUL needs its explicit length to keep it.
  struct Bad {
    std::string path, name, error;
  } bad[] = {
      {"/", "x", "cannot determine parent of /"},
      {b.string(), "no/such/dir",
       "invalid name \"no/such/dir\": must be a single file or folder name (no \"/\", not \".\" or \"..\")"},
      {b.string(), std::string("x\0y", 3), "invalid name: contains a NUL byte"},
  };
  for (const auto& c : bad)
    EXPECT_EQ(transfer_rename_item(c.path, c.name).error().message, c.error) << c.path;
  EXPECT_EQ(read(b), "B");
}

TEST_F(LocalFilesTest, CreateRefusesAnExistingName) {
  const fs::path existing = write("f.txt", "content");
  mkdir("d");
  EXPECT_EQ(transfer_create_file(root().string(), " new.txt ").value(), (root() / "new.txt").string());
  EXPECT_EQ(fs::file_size(root() / "new.txt"), 0u);
  EXPECT_EQ(transfer_create_dir(root().string(), "nd").value(), (root() / "nd").string());
  EXPECT_TRUE(fs::is_directory(root() / "nd"));

  // The calls run while the table is built, so all four have happened before the loop looks at the
  // first result. The last row names a missing parent, which create_dir must not create.
  struct Case {
    Result<std::string> got;
    std::string error;
  } cases[] = {
      {transfer_create_file(root().string(), "f.txt"),
       "create_file " + existing.string() + ": File exists (os error 17)"},
      {transfer_create_file(root().string(), "d"),
       "create_file " + (root() / "d").string() + ": File exists (os error 17)"},
      {transfer_create_dir(root().string(), "d"),
       "create_dir " + (root() / "d").string() + ": File exists (os error 17)"},
      {transfer_create_dir((root() / "no").string(), "x"),
       "create_dir " + (root() / "no/x").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().message, c.error);
  }
  // Creating over an existing file must not empty it.
  EXPECT_EQ(read(existing), "content");
  EXPECT_FALSE(fs::exists(root() / "no"));
}

TEST_F(LocalFilesTest, SetPermissionsChangesTheMode) {
  const fs::path f = write("f", "x");
  // The mode includes the regular-file type bits, as in a stat result; only the permission part,
  // 0640, takes effect.
  ASSERT_TRUE(transfer_set_permissions(f.string(), 0100640));
  EXPECT_EQ(fs::status(f).permissions(), fs::perms(0640));
  EXPECT_EQ(transfer_set_permissions((root() / "nope").string(), 0644).error().message,
            "chmod " + (root() / "nope").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zorvyn::transfer
