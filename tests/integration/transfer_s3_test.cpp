// The S3 job kinds of the transfer queue against s3rver (tests/peers/start-s3.sh), through the
// commands as the page calls them. Fails when the peer's variables are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "app/headless_host.h"
#include "s3/s3.h"
#include "unit/test_home.h"
#include "unit/transfer_fixture.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;
using testing::job_events;
using testing::put;
using testing::slurp;
using testing::wait_final;

// An unset variable becomes "", since building a std::string from a null pointer is undefined.
// SetUp can then catch unset and blank variables with the same empty() check.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The length is also the seed, so equal lengths give equal bytes. The folder test relies on this:
// it calls random_bytes(70000) again to get the expected content instead of keeping a copy.
std::string random_bytes(size_t n) {
  std::mt19937_64 rng(n);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Jobs go in through host_ as commands, while bucket(), keys() and put_object() use the S3 layer
// directly, so a test can prepare and inspect objects without the queue. home_ is declared before
// host_ and therefore outlives it.
class TransferS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = env_or_empty("ZORVYN_TEST_S3_ENDPOINT");
    access_ = env_or_empty("ZORVYN_TEST_S3_ACCESS_KEY");
    secret_ = env_or_empty("ZORVYN_TEST_S3_SECRET_KEY");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an empty
    // endpoint.
    ASSERT_FALSE(endpoint_.empty() || access_.empty() || secret_.empty())
        << "ZORVYN_TEST_S3_ENDPOINT / _ACCESS_KEY / _SECRET_KEY are not set: start tests/peers/start-s3.sh";
    bucket_ = fmt::format("zt-tx-{:08x}", std::random_device{}());
    // These variables are for the aws child process started below, which inherits them. Pointing
    // both config files at /dev/null keeps the user's own profiles out, and the last one stops a
    // lookup of instance credentials.
    setenv("AWS_ACCESS_KEY_ID", access_.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", secret_.c_str(), 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    setenv("AWS_CONFIG_FILE", "/dev/null", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/dev/null", 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    const std::string cmd = fmt::format(
        "/usr/bin/aws --endpoint-url {} s3api create-bucket --bucket {} >/dev/null 2>&1", endpoint_, bucket_);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "awscli could not create the bucket";
    local_ = home_.root() / "local";
    fs::create_directories(local_);
  }
  // The members are still alive while the destructor body runs, so host_ can be asked here, after
  // the test body and TearDown are done.
  ~TransferS3() override { EXPECT_EQ(host_.extra_answers(), 0u); }

  Json conn() const {
    return {{"endpoint", endpoint_},
            {"region", ""},
            {"accessKey", access_},
            {"secretKey", secret_},
            {"bucket", bucket_}};
  }
  std::string upload(const fs::path& local, const std::string& remote_dir) {
    Json args = conn();
    args["localPath"] = local.string();
    args["remoteDestDir"] = remote_dir;
    return host_.call("transfer_enqueue_s3_upload", args).value();
  }
  std::string download(const std::string& remote, const fs::path& dest) {
    Json args = conn();
    args["remotePath"] = remote;
    args["localDest"] = dest.string();
    return host_.call("transfer_enqueue_s3_download", args).value();
  }
  std::unique_ptr<s3::S3Bucket> bucket() const {
    return std::move(*s3::s3_bucket_handle({endpoint_, "", access_, secret_, bucket_}));
  }
  // Collects the keys of each page the walk delivers, so a listing that spans several pages comes
  // back as one vector. The callback's empty result means success and lets the walk go on.
  std::vector<std::string> keys(const std::string& prefix) const {
    std::vector<std::string> out;
    auto b = bucket();
    EXPECT_TRUE(s3::s3_prefix_walk(*b, prefix, [&](const s3::ListPage& page) -> Result<void> {
      for (const auto& o : page.contents) out.push_back(o.key);
      return {};
    }));
    return out;
  }
  void put_object(const std::string& key, const std::string& body) const {
    // st is tested before it is dereferenced: a failed call and an HTTP status other than 200 both
    // fail here. The ASSERT leaves only this helper, not the calling test.
    auto st = bucket()->put_object(key, body, "application/octet-stream");
    ASSERT_TRUE(st && *st == 200) << key;
  }

  testing::TestHome home_;
  HeadlessHost host_;
  std::string endpoint_, access_, secret_, bucket_;
  fs::path local_;
};

TEST_F(TransferS3, FolderUploadWritesTheFolderObjectFirstAndDownloadsBack) {
  put(local_ / "photos" / "a.jpg", "AAA");
  put(local_ / "photos" / "sub" / "b.jpg", random_bytes(70000));
  const std::string id = upload(local_ / "photos", "/" + bucket_ + "/backup");
  const Json done = wait_final(host_, id);
  EXPECT_EQ(done["status"], "completed") << done;
  EXPECT_EQ(done["resultPath"], "s3://" + bucket_ + "/backup/photos");
  const auto k = keys("backup/");
  // Four keys for two files: photos and sub each have an object of their own whose key ends in
  // "/".
  EXPECT_EQ(std::set<std::string>(k.begin(), k.end()),
            (std::set<std::string>{"backup/photos/", "backup/photos/a.jpg", "backup/photos/sub/",
                                   "backup/photos/sub/b.jpg"}));

  const fs::path back = local_ / "back";
  const std::string down = download("/" + bucket_ + "/backup/photos/", back);
  EXPECT_EQ(wait_final(host_, down)["resultPath"], back.string());
  EXPECT_EQ(slurp(back / "a.jpg"), "AAA");
  EXPECT_EQ(slurp(back / "sub" / "b.jpg"), random_bytes(70000));
}

TEST_F(TransferS3, PrefixIsRemovedOnceAndOneObjectLandsAtItsPath) {
  // Stripping "docs/" twice would turn docs/docs/a.txt into a.txt and collide with the outer file.
  // The name a..b.txt holds two dots without being a parent step, so it must not be refused.
  put_object("docs/a.txt", "outer");
  put_object("docs/docs/a.txt", "inner");
  put_object("docs/a..b.txt", "dots");
  const fs::path dest = local_ / "d";
  EXPECT_EQ(wait_final(host_, download("docs/", dest))["status"], "completed");
  EXPECT_EQ(slurp(dest / "a.txt"), "outer");
  EXPECT_EQ(slurp(dest / "docs" / "a.txt"), "inner");
  EXPECT_EQ(slurp(dest / "a..b.txt"), "dots");

  // One object replaces the file at the destination path, only once it has arrived.
  put(local_ / "one.txt", "old");
  EXPECT_EQ(wait_final(host_, download("/" + bucket_ + "/docs/a.txt", local_ / "one.txt"))["status"],
            "completed");
  EXPECT_EQ(slurp(local_ / "one.txt"), "outer");
}

TEST_F(TransferS3, CancelMidObjectEndsCancelledAndLeavesNoTarget) {
  // 40 MiB, so that the job is still under way when the cancel reaches it.
  const std::string big = random_bytes(40u << 20);
  put(local_ / "big.bin", big);
  const std::string up = upload(local_ / "big.bin", "up");
  testing::cancel_once_running(host_, up);
  EXPECT_EQ(wait_final(host_, up)["status"], "cancelled");
  EXPECT_TRUE(keys("up/").empty());

  {
    auto b = bucket();
    // Serves the range at off, cut to what is left: at 10 bytes before the end, a request for 4096
    // returns 10. It holds big by reference, which must live until the put returns.
    const s3::BodyReader reader = [&](uint64_t off, char* buf, size_t len) -> Result<size_t> {
      const size_t n = std::min<uint64_t>(len, big.size() - off);
      std::memcpy(buf, big.data() + off, n);
      return n;
    };
    ASSERT_EQ(*b->put_object_stream("down/big.bin", big.size(), reader, "application/octet-stream"), 200);
  }
  const std::string down = download("down/big.bin", local_ / "got.bin");
  testing::cancel_once_running(host_, down);
  EXPECT_EQ(wait_final(host_, down)["status"], "cancelled");
  EXPECT_FALSE(fs::exists(local_ / "got.bin"));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(local_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // big.bin only: no part file left
}

}  // namespace
}  // namespace zorvyn::app
