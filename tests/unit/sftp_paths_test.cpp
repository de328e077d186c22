// Remote path rules of the SFTP browser, and which server-sent names may land in a local folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/sftp_ops.h"
#include "transfer/sftp_session.h"

namespace zorvyn::transfer {
namespace {

TEST(SftpPaths, JoinNameAndParent) {
  EXPECT_EQ(remote_join("/home/u", "x"), "/home/u/x");
  EXPECT_EQ(remote_join("/home/u/", "x"), "/home/u/x");
  EXPECT_EQ(remote_join("/", "x"), "/x");
  EXPECT_EQ(remote_join("", "x"), "x");
  EXPECT_EQ(remote_join("/home/u", "/tmp/b.txt"), "/tmp/b.txt");

  EXPECT_EQ(remote_name("/home/u/a.txt"), "a.txt");
  EXPECT_EQ(remote_name("/home/u/"), "u");
  EXPECT_EQ(remote_name("C:\\dir\\f"), "f");
  for (const char* none : {"/", "", "/home/.."}) EXPECT_EQ(remote_name(none), std::nullopt) << none;

  EXPECT_EQ(remote_parent("/home/u/a.txt"), "/home/u");
  EXPECT_EQ(remote_parent("/a"), "/");
  EXPECT_EQ(remote_parent("a"), "");
  EXPECT_EQ(remote_parent("/"), std::nullopt);
  EXPECT_EQ(remote_parent(""), std::nullopt);
}

TEST(SftpPaths, ListingParent) {
  EXPECT_EQ(sftp_listing_parent("/"), std::nullopt);
  EXPECT_EQ(sftp_listing_parent("/home"), "/");
  EXPECT_EQ(sftp_listing_parent("/home/user/"), "/home");
  EXPECT_EQ(sftp_listing_parent("/home/user/./"), "/home");
  EXPECT_EQ(sftp_listing_parent("docs"), "");
  EXPECT_EQ(sftp_listing_parent("a/b"), "a");
}

// A hostile server could otherwise write outside the folder a download goes to.
TEST(SftpPaths, OnlyPlainNamesLandLocally) {
  for (const char* ok : {"a.txt", "a..b", ".hidden", "..."}) EXPECT_TRUE(safe_local_name(ok)) << ok;
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc", std::string("a\0b", 3)})
    EXPECT_FALSE(safe_local_name(bad)) << bad;
}

}  // namespace
}  // namespace zorvyn::transfer
