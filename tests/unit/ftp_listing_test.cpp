// The FTP LIST reader (Unix, DOS/IIS and fact lines, the yearless-date rule) and the remote path
// helpers, as tables of lines and the entries they must give.
#include <gtest/gtest.h>

#include <optional>

#include "ftp/ftp_client.h"
#include "ftp/ftp_listing.h"

namespace zorvyn::ftp {
namespace {

// Given to the parser as the current time in place of the system clock, so lines without a year
// give the same result whenever the tests run.
constexpr int64_t kNow = 1797372000;  // 2026-12-15 22:00 UTC

// The fields expected from a line. A folder has no size even when its line shows one, such as
// 4096, and a symbolic link is not marked as a folder; its name ends before the arrow.
struct Want {
  const char* name;
  bool is_dir;
  bool is_symlink;
  std::optional<uint64_t> size;
  std::optional<uint64_t> modified_ms;
};

TEST(FtpListing, LinesAndTheEntriesTheyGive) {
  struct Case {
    const char* line;
    std::optional<Want> want;
    // Two cases set their own time, 2026-01-10 12:00 UTC, to test both sides of the 180-day limit.
    // June 20 lies about 161 days ahead and stays in 2026; August 1 lies about 203 days ahead and
    // falls back to 2025.
    int64_t now = kNow;
  };
  const Case cases[] = {
      {"total 24", std::nullopt},
      {"drwxr-xr-x 2 ftp ftp 4096 Mar 3 14:05 ..", std::nullopt},
      {"drwxr-xr-x 2 ftp ftp 4096 Mar 3 14:05 .", std::nullopt},
      {"drwxr-xr-x 2 ftp ftp 4096 Mar 3 14:05 src", Want{"src", true, false, std::nullopt, 1772546700000}},
      {"lrwxrwxrwx 1 u g 11 Jan 10 2024 latest -> release-2", Want{"latest", false, true, 11, 1704844800000}},
      {"01-15-24  09:30PM       <DIR>          Reports",
       Want{"Reports", true, false, std::nullopt, 1705354200000}},
      {"01-15-24  09:30PM            1,048,576 big.iso",
       Want{"big.iso", false, false, 1048576, 1705354200000}},
      {"01-15-24 12:05 AM 5 midnight.txt", Want{"midnight.txt", false, false, 5, 1705277100000}},
      {"07-04-99  12:00PM 7 old.txt", Want{"old.txt", false, false, 7, 931089600000}},
      // pyftpdlib and vsftpd forms: wide columns, numeric owners.
      {"-rw-r--r--   1 root     root         4096 Dec 15 18:36 b.bin",
       Want{"b.bin", false, false, 4096, 1797359760000}},
      {"-rw-r--r--    1 995      994             6 Jan 10  2020 h.txt",
       Want{"h.txt", false, false, 6, 1578614400000}},
      {"-rw-r--r-- 1 u g 5 Jan 1 2020 my file.txt", Want{"my file.txt", false, false, 5, 1577836800000}},
      // A marker after the mode bits (ACL, SELinux context) keeps the entry.
      {"drwxr-xr-x+ 2 u g 4096 Mar 3 14:05 acl", Want{"acl", true, false, std::nullopt, 1772546700000}},
      {"-rw-r--r--. 1 u g 5 Jan 1 2020 se", Want{"se", false, false, 5, 1577836800000}},
      {"-rwsr-sr-t 1 u g 5 Jan 1 2020 bits", Want{"bits", false, false, 5, 1577836800000}},
      // Before the epoch: the entry stays, its time is unknown.
      {"-rw-r--r-- 1 u g 5 Jan 1 1969 ancient", Want{"ancient", false, false, 5, std::nullopt}},
      // A time without a year lies in the current year unless that is over 180 days ahead.
      {"-rw-r--r-- 1 u g 1 Dec 20 10:00 soon", Want{"soon", false, false, 1, 1797760800000}},
      {"-rw-r--r-- 1 u g 1 Jun 20 10:00 june", Want{"june", false, false, 1, 1781949600000}, 1768046400},
      {"-rw-r--r-- 1 u g 1 Aug 1 10:00 august", Want{"august", false, false, 1, 1754042400000}, 1768046400},
      // RFC 3659 facts.
      {"type=file;size=12;modify=20201231235959.5; a.txt", Want{"a.txt", false, false, 12, 1609459199500}},
      {"Type=dir;Modify=20201231235959;perm=el; sub dir",
       Want{"sub dir", true, false, std::nullopt, 1609459199000}},
      {"type=cdir;modify=20201231235959; .", std::nullopt},
      {"type=pdir;modify=20201231235959; ..", std::nullopt},
      // Unknown forms and values that do not convert give nothing.
      {"", std::nullopt},
      {"garbage line", std::nullopt},
      {"crw-r--r-- 1 u g 5 Jan 1 2020 device", std::nullopt},
      {"-rw-r--r-x? 1 u g 5 Jan 1 2020 odd", std::nullopt},
      {"-rw-r--r-- 1 u g 5 Feb 30 2020 nodate", std::nullopt},
      {"-rw-r--r-- 1 u g 99999999999999999999999 Jan 1 2020 huge", std::nullopt},
      {"-rw-r--r-- 1 u g 5 Foo 1 2020 month", std::nullopt},
      {"-rw-r--r-- 1 u g 5 Jan 1 25:00 hour", std::nullopt},
      {"-rw-r--r-- 1 u g 5 Jan 1 2020", std::nullopt},
      {"13-15-24  09:30PM 5 month13", std::nullopt},
      {"01-15-24  00:30AM 5 hour0", std::nullopt},
      {"01-15-24  09:30XM 5 meridiem", std::nullopt},
      {"type=file;size=x; bad-size", std::nullopt},
      {"size=3; untyped", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_list_line(c.line, c.now);
    // Must come before the field checks: it makes sure both sides hold an entry or neither does,
    // so want can be dereferenced whenever got is set.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->name, c.want->name) << c.line;
    EXPECT_EQ(got->is_dir, c.want->is_dir) << c.line;
    EXPECT_EQ(got->is_symlink, c.want->is_symlink) << c.line;
    EXPECT_EQ(got->size, c.want->size) << c.line;
    EXPECT_EQ(got->modified_ms, c.want->modified_ms) << c.line;
  }
}

TEST(FtpListing, ParentAndJoin) {
  // A closing slash does not count as a level, so /home/user/ still leads to /home. The root, the
  // empty path and a relative name of one part have no parent.
  const std::pair<const char*, std::optional<std::string>> parents[] = {
      {"/home/user", "/home"}, {"/home/user/", "/home"}, {"/home", "/"},      {"/", std::nullopt},
      {"", std::nullopt},      {"docs", std::nullopt},   {".", std::nullopt}, {"a/b", "a"},
  };
  for (const auto& [path, want] : parents) EXPECT_EQ(ftp_parent_path(path), want) << path;
  EXPECT_EQ(ftp_join_path("/", "x"), "/x");
  EXPECT_EQ(ftp_join_path("/pub/", "x"), "/pub/x");
  // An empty folder counts as the root, while a relative folder such as "pub" stays relative.
  EXPECT_EQ(ftp_join_path("", "x"), "/x");
  EXPECT_EQ(ftp_join_path("pub", "x"), "pub/x");
  // The name is appended as it stands; its own leading slash is not merged with the separator.
  EXPECT_EQ(ftp_join_path("/pub", "/x"), "/pub//x");
}

// FTP ends a command at the line break, so a file name holding one would start a second command on
// the server: "a\r\nDELE b" would send a deletion.
TEST(FtpListing, CommandTextRefusesLineBreaksAndNul) {
  EXPECT_TRUE(is_safe_command_text("a name with spaces.txt"));
  // The NUL case needs an explicit length of 3. Built from the bare literal, the view would end at
  // the NUL and hold only "a", which is allowed.
  for (std::string_view bad : {std::string_view("a\r\nDELE b"), std::string_view("a\nb"),
                               std::string_view("a\rb"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_safe_command_text(bad));
}

}  // namespace
}  // namespace zorvyn::ftp
