// The editor's and viewer's reads and saves on real files, including the objects that must be
// refused (FIFOs, devices, /proc) and saves that the system refuses half-way.
#include <gtest/gtest.h>

#include <chrono>

#include "transfer/local_file_io.h"
#include "unit/local_files_fixture.h"

namespace zorvyn::transfer {
namespace {
namespace fs = std::filesystem;
using testing_support::LocalFilesTest;

// Checks reading for the editor and the viewer, and saving, against real files: size limits,
// encodings, data URLs, file kinds and failed saves. Most tests make files through the
// LocalFilesTest helpers, call one read or save function, and compare the exact answer or error
// text. The save tests also read the file back and often count the folder's entries, because a
// failed save must keep the old bytes and leave no extra file. Cases that depend on permissions or
// a full disk run in the fixture's child process and hand their outcome back as a string.
constexpr uint64_t kMiB = 1u << 20;

// Turns success and failure into one string, so a table row can state either outcome and an
// unexpected error shows up in the comparison instead of being dereferenced.
std::string text_of(const Result<FileData>& d) {
  if (!d) return "error: " + d.error().message;
  return to_json(*d).dump();
}

TEST_F(LocalFilesTest, ReadTextFileLimitsAndUtf8) {
  // The limit is inclusive: 2,097,152 bytes can be read and 2,097,153 cannot. The rounded size in
  // the message then reads the same as the limit.
  const fs::path exact = write("exact.txt", std::string(2 * kMiB, 'a'));
  const fs::path over = write("over.txt", std::string(2 * kMiB + 1, 'a'));
  const fs::path latin = write("latin.txt", "caf\xE9");
  const fs::path bom = write("bom.txt", "\xEF\xBB\xBFhi");
  EXPECT_EQ(transfer_read_text_file(exact.string())->size(), 2 * kMiB);
  EXPECT_EQ(transfer_read_text_file(over.string()).error().message,
            "File is too large to edit (2 MB). Limit is 2 MB.");
  EXPECT_EQ(transfer_read_text_file(latin.string()).error().message,
            "read " + latin.string() + ": stream did not contain valid UTF-8");
  // The leading space of the path is trimmed. The BOM stays in the text here, whereas
  // read_file_data strips it and reports it as the encoding "utf-8-bom".
  EXPECT_EQ(transfer_read_text_file(" " + bom.string()).value(), "\xEF\xBB\xBFhi");
  EXPECT_EQ(transfer_read_text_file((root() / "none").string()).error().message,
            "stat " + (root() / "none").string() + ": No such file or directory (os error 2)");
}

// None of these may block or stream without end; each is refused before a byte is read.
TEST_F(LocalFilesTest, ReadsRefuseWhatIsNotARegularFile) {
  // Nobody has this FIFO open for writing, so an ordinary blocking open for reading would wait
  // forever. The .txt names show that the extension does not get an object past the check.
  const fs::path pipe = fifo("pipe.txt");
  const fs::path dir = mkdir("folder.txt");
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& p :
       {pipe.string(), std::string("/dev/zero"), std::string("/dev/urandom"), dir.string()}) {
    const std::string want = "read " + p + ": not a regular file";
    EXPECT_EQ(transfer_read_text_file(p).error().message, want);
    EXPECT_EQ(read_file_data(p, std::nullopt).error().message, want);
    EXPECT_EQ(read_file_base64(p, std::nullopt).error().message, want);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// /proc files report size 0 and then hold more: the read stops at the limit plus one byte.
TEST_F(LocalFilesTest, ReadsStopAtTheLimitWhenTheFileHoldsMoreThanItsSize) {
  // With a reported size of 0, a check of the size alone would pass the limit of 10. The refusal
  // has to come from counting the bytes actually read.
  EXPECT_EQ(text_of(read_file_data("/proc/self/status", 10)),
            R"j({"kind":"binary","message":"File too large (0.0 MB)"})j");
  // The "20 MB" in this message is fixed text: the limit passed here is 10 bytes.
  EXPECT_EQ(read_file_base64("/proc/self/status", 10).error().message,
            "Image too large (0.0 MB, limit 20 MB)");
  const auto whole = read_file_data("/proc/self/status", std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->encoding, "utf-8");
  EXPECT_NE(whole->content.find("Name:"), std::string::npos);
}

TEST_F(LocalFilesTest, ReadFileDataKindsAndEncodings) {
  // The two strings put the NUL on either side of a boundary. At index 8191 it is the last of the
  // first 8,192 bytes and makes the file binary; at index 8192 it lies just past them and the file
  // is still read as text.
  std::string zero_at_8191(8191, 'a');
  zero_at_8191 += '\0';
  std::string zero_at_8192(8192, 'a');
  zero_at_8192 += '\0';
  // Some rows fix less obvious rules. A NUL is accepted in nul.txt but not in nul.bin, so the
  // extension counts. Bytes that are not UTF-8 are read as windows-1252, but after a UTF-8 BOM
  // they become U+FFFD and the BOM stays in the content. In be.txt the odd seventh byte also
  // becomes U+FFFD. Strings with embedded NULs need the explicit length, or they would end at the
  // first one.
  struct Case {
    std::string name, bytes;
    // A limit of 0 still admits an empty file but not one byte. Without a value a default applies:
    // pic.PNG with 3 MiB is refused as too large, so the size check wins over the image kind. The
    // sizes in the messages are bytes / 1,048,576, so 262,144 gives 0.25 and prints 0.2, while
    // 786,432 gives 0.75 and prints 0.8.
    std::optional<uint64_t> max;
    std::string json;  // the answer with "{path}" for the file's path
  } cases[] = {
      {"empty", "", std::nullopt, R"j({"kind":"text","content":"","encoding":"utf-8","size":0})j"},
      {"empty0", "", 0, R"j({"kind":"text","content":"","encoding":"utf-8","size":0})j"},
      {"one", "x", 0, R"j({"kind":"binary","message":"File too large (0.0 MB)"})j"},
      {"bom-only", "\xEF\xBB\xBF", std::nullopt,
       R"j({"kind":"text","content":"","encoding":"utf-8-bom","size":3})j"},
      {"bom.txt", "\xEF\xBB\xBFok", std::nullopt,
       R"j({"kind":"text","content":"ok","encoding":"utf-8-bom","size":5})j"},
      {"le.txt", std::string("\xFF\xFEh\0i\0", 6), std::nullopt,
       R"j({"kind":"text","content":"hi","encoding":"utf-16le","size":6})j"},
      {"be.txt", std::string("\xFE\xFF\0h\0i\xD8", 7), std::nullopt,
       "{\"kind\":\"text\",\"content\":\"hi\xEF\xBF\xBD\",\"encoding\":\"utf-16be\",\"size\":7}"},
      {"latin", "caf\xE9 \x80", std::nullopt,
       "{\"kind\":\"text\",\"content\":\"caf\xC3\xA9 "
       "\xE2\x82\xAC\",\"encoding\":\"windows-1252\",\"size\":6}"},
      {"bom-bad", "\xEF\xBB\xBFx\xFF", std::nullopt,
       "{\"kind\":\"text\",\"content\":\"\xEF\xBB\xBFx\xEF\xBF\xBD\",\"encoding\":\"utf-8-lossy\",\"size\":"
       "5}"},
      {"nul.txt", std::string("a\0b", 3), std::nullopt,
       R"j({"kind":"text","content":"a\u0000b","encoding":"utf-8","size":3})j"},
      {"nul.bin", std::string("a\0b", 3), std::nullopt,
       "{\"kind\":\"binary\",\"message\":\"Binary file \xE2\x80\x94 cannot display as text\"}"},
      {"late-nul", zero_at_8191, std::nullopt,
       "{\"kind\":\"binary\",\"message\":\"Binary file \xE2\x80\x94 cannot display as text\"}"},
      {"later-nul", zero_at_8192, std::nullopt, ""},  // decoded as text: checked below
      {"pic.PNG", std::string(3 * kMiB, 'p'), std::nullopt,
       R"j({"kind":"binary","message":"File too large (3.0 MB)"})j"},
      {"small.png", "png bytes", std::nullopt, R"j({"kind":"image","path":"{path}","size":9})j"},
      {"logo.svg", "<svg/>", std::nullopt, R"j({"kind":"svg","path":"{path}","size":6})j"},
      {"mib3.5", std::string(3670016, 'a'), 1, R"j({"kind":"binary","message":"File too large (3.5 MB)"})j"},
      // Exact ties round to even.
      {"quarter", std::string(262144, 'a'), 1, R"j({"kind":"binary","message":"File too large (0.2 MB)"})j"},
      {"three-quarters", std::string(786432, 'a'), 1,
       R"j({"kind":"binary","message":"File too large (0.8 MB)"})j"},
  };
  for (const auto& c : cases) {
    const fs::path p = write(c.name, c.bytes);
    const auto got = read_file_data(p.string(), c.max);
    // This row checks only kind and encoding, as its expected JSON would have to repeat more than
    // 8,000 characters.
    if (c.json.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->kind, FileData::Kind::Text) << c.name;
      EXPECT_EQ(got->encoding, "utf-8") << c.name;
      continue;
    }
    // The scratch folder has a new name in each test, so the path is filled in here; 6 is the
    // length of "{path}".
    std::string want = c.json;
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, p.string());
    EXPECT_EQ(text_of(got), want) << c.name;
  }
}

TEST_F(LocalFilesTest, ReadFileBase64DataUrls) {
  // The rows cover the base64 padding: three bytes need none, two end in "=", one ends in "==",
  // and an empty file leaves nothing after the comma. FF FE FD encodes to "//79", which tells the
  // standard alphabet from the URL-safe one, where "/" is "_".
  struct Case {
    std::string name, bytes, url;
  } cases[] = {
      {"a.JPG", "abc", "data:image/jpeg;base64,YWJj"},
      {"b.png", "ab", "data:image/png;base64,YWI="},
      {"c.svg", "a", "data:image/svg+xml;base64,YQ=="},
      {"d.ico", "", "data:image/x-icon;base64,"},
      {"e.xyz", "\xFF\xFE\xFD", "data:application/octet-stream;base64,//79"},
      {"noext", "abcd", "data:application/octet-stream;base64,YWJjZA=="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_file_base64(write(c.name, c.bytes).string(), std::nullopt).value(), c.url);

  const fs::path big = root() / "big.png";
  // resize_file needs an existing file, so an empty one is created first. Growing it to 25 MiB
  // avoids writing that much data.
  std::ofstream(big).close();
  fs::resize_file(big, 25 * kMiB);
  EXPECT_EQ(read_file_base64(big.string(), std::nullopt).error().message,
            "Image too large (25.0 MB, limit 20 MB)");
  EXPECT_EQ(read_file_base64(write("f.png", "12345").string(), 4).error().message,
            "Image too large (0.0 MB, limit 20 MB)");
}

TEST_F(LocalFilesTest, SaveEncodings) {
  const std::string euro = "\xE2\x82\xAC";
  // Labels are trimmed and matched without regard to case, as " Latin1 " shows. No label, or an
  // unknown one such as "klingon", saves UTF-8. Plain "utf-16" means little-endian with a BOM, and
  // a BOM already in the content is not written twice.
  struct Case {
    std::optional<std::string> encoding;
    std::string content, bytes;
  } cases[] = {
      {std::nullopt, "h\xC3\xA9", "h\xC3\xA9"},
      {"utf-8", "x", "x"},
      {"utf-8-lossy", "x", "x"},
      {"utf-8-bom", "x", "\xEF\xBB\xBFx"},
      {"utf-8-bom", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // the BOM is not doubled
      {"windows-1252", euro, "\x80"},
      {" Latin1 ", "\xC3\xA9", "\xE9"},
      {"utf-16le", "hi", std::string("\xFF\xFEh\0i\0", 6)},
      {"utf-16be", "hi", std::string("\xFE\xFF\0h\0i", 6)},
      {"utf-16", "\xEF\xBB\xBFhi", std::string("\xFF\xFEh\0i\0", 6)},
      {"shift_jis", "\xE6\x97\xA5", "\x93\xFA"},
      {"klingon", euro, euro},
      {"iso-2022-kr", euro, euro},  // the replacement encoding writes UTF-8
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each row gets a new file, so the bytes of an earlier row cannot make a later one pass.
    const fs::path p = root() / ("f" + std::to_string(i++));
    const auto r = transfer_write_text_file(p.string(), c.content, c.encoding);
    // gtest evaluates the streamed text only when the assertion fails, so r.error() is not touched
    // on success.
    ASSERT_TRUE(r) << c.encoding.value_or("(none)") << ": " << r.error().message;
    EXPECT_EQ(read(p), c.bytes) << c.encoding.value_or("(none)");
  }
}

TEST_F(LocalFilesTest, SaveThatCannotEncodeLeavesTheFileUntouched) {
  const fs::path p = write("jp.txt", "old");
  // The part before the emoji can be encoded, so writing while converting would already have
  // damaged the file. The message names the encoding as Shift_JIS, not by the label that was
  // passed.
  EXPECT_EQ(transfer_write_text_file(p.string(), "ok \xF0\x9F\x98\x80", "shift_jis").error().message,
            "write " + p.string() + ": character U+1F600 cannot be encoded in Shift_JIS");
  EXPECT_EQ(transfer_write_text_file(p.string(), "\xE4\xB8\xAD", "windows-1252").error().message,
            "write " + p.string() + ": character U+4E2D cannot be encoded in windows-1252");
  EXPECT_EQ(read(p), "old");
  // jp.txt is the only entry, so the failed saves left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(LocalFilesTest, SaveReplacesAtomicallyKeepingModeAndLinks) {
  const fs::path target = write("real.txt", "old");
  fs::permissions(target, fs::perms(0640));
  // The link target is relative and resolves against the link's own folder. The save has to follow
  // it: replacing link.txt itself would turn the link into a file and leave real.txt old.
  fs::create_symlink("real.txt", root() / "link.txt");
  ASSERT_TRUE(transfer_write_text_file((root() / "link.txt").string(), "new", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(root() / "link.txt"));
  EXPECT_EQ(read(target), "new");
  // A file put in place by a rename brings its own mode, so 0640 survives only if the save carries
  // it over.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

  const fs::path nested = root() / "no/such/dir/f.txt";
  EXPECT_EQ(transfer_write_text_file(nested.string(), "x", std::nullopt).error().message,
            "write " + nested.string() + ": No such file or directory (os error 2)");
  // A save does not create missing parent folders, not even the first of them.
  EXPECT_FALSE(fs::exists(root() / "no"));

  const fs::path pipe = fifo("pipe");
  EXPECT_EQ(transfer_write_text_file(pipe.string(), "x", std::nullopt).error().message,
            "write " + pipe.string() + ": not a regular file");
  // A save that renamed a new file over the name would have replaced the FIFO with a regular file.
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

// The folder refuses new files; the file itself stays writable, so a save that wrote in place
// would succeed. The save must fail and keep the old bytes.
TEST_F(LocalFilesTest, SaveIntoReadOnlyFolderKeepsTheOldFile) {
  const fs::path dir = mkdir("ro");
  const fs::path file = write("ro/notes.txt", "precious");
  fs::permissions(file, fs::perms(0666));
  fs::permissions(dir, fs::perms(0555));
  // Root would ignore the folder's 0555, so the save runs as nobody. Without root it runs as the
  // current user, who owns the folder and is held back by the same bits.
  const std::string error = as_nobody([&] {
    const auto r = transfer_write_text_file(file.string(), "replacement", std::nullopt);
    return r ? std::string("saved") : r.error().message;
  });
  EXPECT_EQ(error, "write " + file.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read(file), "precious");
  // Write permission must come back before TearDown, or a user other than root could not remove
  // the file inside.
  fs::permissions(dir, fs::perms(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A file its owner made read-only in a folder others may write: the save must not replace it by
// a rename that only the folder's permissions allow.
TEST_F(LocalFilesTest, SaveRefusesAFileTheUserMayNotWrite) {
  const fs::path dir = mkdir("shared");
  fs::permissions(dir, fs::perms(0777));
  const fs::path file = write("shared/owned.txt", "owner's text");
  fs::permissions(file, fs::perms(0644));
  // For nobody the folder's 0777 allows creating and renaming, while the file's 0644 allows only
  // reading. The save must therefore test the file's own permission.
  const std::string error = as_nobody([&] {
    const auto r = transfer_write_text_file(file.string(), "taken over", std::nullopt);
    return r ? std::string("saved") : r.error().message;
  });
  EXPECT_EQ(error, "write " + file.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read(file), "owner's text");
}

// On a full file system the save fails when the data no longer fits, and the old file stays.
// The tmpfs lives in a private mount namespace of a child, so nothing outlives the test.
TEST_F(LocalFilesTest, SaveOnAFullDiskKeepsTheOldFile) {
  const fs::path mnt = mkdir("full");
  // The mount is visible only in the child, so the error, the file's bytes and the entry count are
  // all gathered there and joined with "|". The 256 KiB of new data cannot fit into 64 KiB.
  const std::string out = with_tmpfs(mnt, "64k", [&] {
    const fs::path file = mnt / "doc.txt";
    std::ofstream(file) << "old text";
    const auto r = transfer_write_text_file(file.string(), std::string(256 * 1024, 'x'), std::nullopt);
    return (r ? std::string("saved") : r.error().message) + "|" + read(file) + "|" +
           std::to_string(std::distance(fs::directory_iterator(mnt), fs::directory_iterator()));
  });
  // Only the path text is needed here, for the expected message; in this process the folder is
  // still empty.
  const fs::path file = mnt / "doc.txt";
  EXPECT_EQ(out, "write " + file.string() + ": No space left on device (os error 28)|old text|1");
}

}  // namespace
}  // namespace zorvyn::transfer
