// The S3 operations against real servers: s3rver (checks SigV4 signatures) started by
// tests/peers/start-s3.sh, Debian's awscli as an independent client that reads back what we wrote
// and writes what we read, and our stub (tests/peers/s3_stub.py) for replies real servers rarely
// give. The s3rver tests fail when the peer's variables are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "s3/s3.h"
#include "util/remote_limits.h"

namespace zorvyn::s3 {
namespace {

namespace fs = std::filesystem;

// Folds an unset variable into "", so callers need only empty() and treat a variable set to
// nothing the same as a missing one.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Each draw keeps its low eight bits and is padded to two digits, so random_hex(4) gives 8
// lower-case characters. That alphabet also suits bucket names.
std::string random_hex(int bytes) {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xFF);
  return out;
}

// rc is -1 when the shell could not be started, otherwise the raw wait status from pclose rather
// than a plain exit code. Comparing it with 0 is the one test that works for both.
struct CommandOutput {
  int rc;
  std::string out;
};

// Runs a shell command; the secret travels in the environment, never on a command line.
CommandOutput run(const std::string& command) {
  CommandOutput r{-1, {}};
  // Standard error is merged into the captured text, so failure messages show what awscli
  // complained about. It also means exact comparisons of out fail if the command prints a warning.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the child, so it comes after the loop has drained the pipe to its end; a
  // child still blocked on a full pipe would not exit normally.
  r.rc = pclose(p);
  return r;
}

// Binary mode keeps every byte as stored. A file that cannot be opened reads as "", which the stub
// fixture relies on when its port file never appears.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed and flushed at the end of the statement, so a command started
// on the next line sees the complete file. Existing content is replaced.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("zorvyn-s3-" + random_hex(6))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload is needed because an exception leaving a destructor would end the
    // whole test program.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // directory_iterator gives no fixed order, so the names are sorted. Tests compare the exact list
  // to show that a failed transfer left nothing beside its target.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------------------------
// s3rver

class S3rver : public ::testing::Test {
 protected:
  // Shared by all tests of this suite and filled once, before the first of them runs. Tests
  // therefore see each other's objects unless they stay under their own folder.
  static inline std::string endpoint, access_key, secret_key, bucket, empty_bucket;

  static void SetUpTestSuite() {
    endpoint = env_or_empty("ZORVYN_TEST_S3_ENDPOINT");
    access_key = env_or_empty("ZORVYN_TEST_S3_ACCESS_KEY");
    secret_key = env_or_empty("ZORVYN_TEST_S3_SECRET_KEY");
    // Leaves the bucket names empty without failing here; SetUp then fails each test with a
    // message that says what to start.
    if (endpoint.empty() || access_key.empty() || secret_key.empty()) return;
    // Children started by popen inherit this environment, which is how awscli gets the keys
    // without their showing in a process list.
    setenv("AWS_ACCESS_KEY_ID", access_key.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", secret_key.c_str(), 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    // Pointing both files at /dev/null keeps the profiles of whoever runs the tests from changing
    // awscli's region, output format or keys.
    setenv("AWS_CONFIG_FILE", "/dev/null", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/dev/null", 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    // An empty pager makes awscli write straight to its output instead of starting a pager
    // program.
    setenv("AWS_PAGER", "", 1);
    // The random part gives each run fresh buckets on a server that may still hold those of
    // earlier runs. One bucket stays empty for the connection test, so no test may write to it.
    bucket = "zt-" + random_hex(4);
    empty_bucket = "zt-empty-" + random_hex(4);
    for (const std::string& b : {bucket, empty_bucket}) {
      const auto r =
          run(fmt::format("/usr/bin/aws --endpoint-url {} s3api create-bucket --bucket {}", endpoint, b));
      // A non-fatal failure, so the second bucket is still tried when the first cannot be created.
      if (r.rc != 0) ADD_FAILURE() << "awscli could not create bucket " << b << ": " << r.out;
    }
  }

  // A fatal assertion in SetUp makes gtest skip the test body, so no test runs with an empty
  // endpoint or key.
  void SetUp() override {
    ASSERT_FALSE(endpoint.empty() || access_key.empty() || secret_key.empty())
        << "ZORVYN_TEST_S3_ENDPOINT / _ACCESS_KEY / _SECRET_KEY are not set: start tests/peers/start-s3.sh";
    // Each test works under its own folder of the shared bucket.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::string(info->name()) + "/";
  }

  // The default argument is evaluated at each call, so it picks up the bucket name chosen in
  // SetUpTestSuite. Passing "" gives a connection without a bucket, as the bucket listing uses.
  S3ConnectionArgs conn(std::string b = bucket) const { return {endpoint, "", access_key, secret_key, b}; }
  CommandOutput aws(const std::string& args) const {
    return run(fmt::format("/usr/bin/aws --endpoint-url {} {}", endpoint, args));
  }
  // Gives the "/bucket/TestName/key" form that the S3 operations take. put() adds the folder
  // itself but no bucket, and keys_under() takes a full key prefix, so the three are not
  // interchangeable.
  std::string path(std::string_view key) const { return "/" + bucket + "/" + folder + std::string(key); }
  // Collects every key below the prefix over all pages, folder markers included. The prefix is a
  // plain string match: "photos" also finds "photos/" and would find "photos2".
  std::vector<std::string> keys_under(const std::string& prefix) const {
    auto handle = s3_bucket_handle(conn());
    std::vector<std::string> keys;
    auto walked = s3_prefix_walk(**handle, prefix, [&](const ListPage& page) -> Result<void> {
      for (const S3Object& o : page.contents) keys.push_back(o.key);
      return {};
    });
    // ASSERT_ macros return without a value and so cannot be used in a function that returns one;
    // this has to be an EXPECT_.
    EXPECT_TRUE(walked) << walked.error().message;
    return keys;
  }
  // The body type is fixed and the status must be exactly 200. A fatal failure here returns from
  // put() alone, and the calling test goes on.
  void put(std::string_view key, std::string_view body) const {
    auto handle = s3_bucket_handle(conn());
    auto st = (*handle)->put_object(folder + std::string(key), body, "application/octet-stream");
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_EQ(*st, 200);
  }

  std::string folder;
};

// The marker "p/", four files and two subfolders make up to seven listing items. With a page size
// of 3 that needs at least two requests, so the continuation token is really used.
TEST_F(S3rver, ListDirPagesSortsAndSkipsTheMarker) {
  for (const char* k : {"p/", "p/B.txt", "p/a.txt", "p/Zeta/x", "p/photos/y", "p/c.md", "p/D.md"})
    put(k, "1");
  std::vector<S3DirEntry> all;
  std::optional<std::string> token;
  int pages = 0;
  S3DirSnapshot first;
  do {
    auto snap = s3_list_dir(conn(), path("p/"), std::nullopt, token, 3u);
    ASSERT_TRUE(snap) << snap.error().message;
    if (pages++ == 0) first = *snap;
    all.insert(all.end(), snap->entries.begin(), snap->entries.end());
    // The token is taken over just while the page says it is truncated; otherwise it is cleared
    // and the loop ends. The limit of ten pages stops a listing that would never finish.
    token = snap->is_truncated ? snap->next_continuation_token : std::nullopt;
  } while (token && pages < 10);
  EXPECT_GE(pages, 2);
  EXPECT_TRUE(first.is_truncated);
  EXPECT_EQ(first.path, "/" + bucket + "/" + folder + "p");
  // folder ends in "/", while a parent path is reported without one, hence the shortened
  // substring.
  EXPECT_EQ(first.parent_path, "/" + bucket + "/" + folder.substr(0, folder.size() - 1));
  // s3rver may repeat a common prefix at a page boundary; the set of names is what counts.
  std::set<std::string> names;
  for (const auto& e : all) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"B.txt", "D.md", "Zeta", "a.txt", "c.md", "photos"}));

  // This path has neither the leading bucket nor a trailing "/", yet the entries below must come
  // back with full "/bucket/..." paths.
  auto whole = s3_list_dir(conn(), folder + "p", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(whole);
  std::vector<std::string> order;
  for (const auto& e : whole->entries) order.push_back(e.name);
  // Folders come first, then files, each group ordered without regard to case. Plain byte order
  // would put Zeta before photos, and B.txt and D.md before a.txt.
  EXPECT_EQ(order, (std::vector<std::string>{"photos", "Zeta", "a.txt", "B.txt", "c.md", "D.md"}));
  const S3DirEntry& zeta = whole->entries[1];
  EXPECT_TRUE(zeta.is_dir);
  EXPECT_EQ(zeta.path, "/" + bucket + "/" + folder + "p/Zeta");
  // A subfolder is known from a common prefix of the listing, which carries no size, date or ETag,
  // so these fields stay unset instead of becoming 0 or "".
  EXPECT_FALSE(zeta.size || zeta.modified_ms || zeta.etag);
  const S3DirEntry& a = whole->entries[2];
  EXPECT_EQ(a.path, "/" + bucket + "/" + folder + "p/a.txt");
  EXPECT_EQ(a.size, 1u);
  ASSERT_TRUE(a.etag);
  // The ETag is passed on with the double quotes that belong to its value in HTTP.
  EXPECT_TRUE(a.etag->starts_with('"'));
  ASSERT_TRUE(a.modified_ms);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Ten minutes of tolerance allow for clock differences, yet a value given in seconds instead of
  // milliseconds would be far outside it.
  EXPECT_LT(std::llabs(now_ms - static_cast<long long>(*a.modified_ms)), 600000);

  auto root = s3_list_dir(conn(), "/" + bucket, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/" + bucket);
  // The bucket is the top of the tree: its parent is unset, not "/" or an empty string.
  EXPECT_EQ(root->parent_path, std::nullopt);
}

TEST_F(S3rver, ListDirRefusalsAndBadSecret) {
  S3ConnectionArgs bad = conn();
  bad.secret_key = "wrong-" + random_hex(8);
  // All three calls with the bad secret run inside one capture, so the searches below cover the
  // trace of listing, bucket listing and connection test together.
  testing::internal::CaptureStderr();
  auto r = s3_list_dir(bad, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto buckets = s3_list_buckets(bad);
  auto probe = s3_test_connection(bad, bucket);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(buckets);
  EXPECT_NE(trace.find("[s3] list_page error after "), std::string::npos) << trace;
  // Neither key appears in the trace lines, not even through the server's error document.
  EXPECT_EQ(trace.find(bad.secret_key), std::string::npos);
  EXPECT_EQ(trace.find(access_key), std::string::npos) << trace;
  EXPECT_EQ(probe->message.find(bad.secret_key), std::string::npos);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to list S3 objects: HTTP 403 SignatureDoesNotMatch"))
      << r.error().message;
  // "wrong" is just the start of the bad secret, so this also catches a message that shows a
  // shortened form of it.
  EXPECT_EQ(r.error().message.find("wrong"), std::string::npos);
  // The keys are right here, so the request passes the signature check and the server's answer is
  // about the bucket itself: 404 instead of 403.
  auto missing = s3_list_dir(conn("zt-missing-" + random_hex(3)), std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to list S3 objects: HTTP 404 NoSuchBucket"))
      << missing.error().message;
}

TEST_F(S3rver, TestConnectionMessages) {
  // Without an object in the bucket the probe would give its "exists but is empty" message.
  // Putting one here keeps the test independent of which others ran before it.
  put("root-object", "x");
  S3ConnectionArgs c = conn();
  auto ok = s3_test_connection(c, bucket);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->message, "Connection successful");

  auto empty = s3_test_connection(c, empty_bucket);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ok);
  EXPECT_EQ(empty->message, "Connected — bucket '" + empty_bucket + "' exists but is empty");
  // An empty list, not an unset one: the field has a value after a successful probe of an empty
  // bucket and is unset after the refused one below.
  EXPECT_EQ(empty->buckets, std::vector<std::string>{});

  c.secret_key = "wrong";
  auto refused = s3_test_connection(c, bucket);
  // A refused or unreachable server is a normal answer of the probe: the Result holds a value with
  // ok == false, and the reason is in message rather than in error().
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->message.starts_with("Failed to reach " + endpoint + "/" + bucket + ": "))
      << refused->message;
  EXPECT_EQ(refused->buckets, std::nullopt);

  // Nothing is expected to listen on port 1, so the connection is refused at once. No bucket is
  // given in either place, and the probe falls back to one called "test", as the URL in the
  // message shows.
  auto unreachable = s3_test_connection({"http://127.0.0.1:1", "", "a", "b", ""}, std::nullopt);
  ASSERT_TRUE(unreachable);
  EXPECT_FALSE(unreachable->ok);
  EXPECT_TRUE(unreachable->message.starts_with("Failed to reach http://127.0.0.1:1/test: "))
      << unreachable->message;
}

TEST_F(S3rver, ListBuckets) {
  auto names = s3_list_buckets(conn(""));
  ASSERT_TRUE(names) << names.error().message;
  // Searched for instead of compared as a whole list, since the server also holds the empty bucket
  // and perhaps those of other runs.
  EXPECT_NE(std::find(names->begin(), names->end(), bucket), names->end());
  EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
  S3ConnectionArgs bad = conn("");
  bad.secret_key = "wrong";
  auto refused = s3_list_buckets(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "list buckets returned HTTP 403");
}

TEST_F(S3rver, CreateFilesAndFolders) {
  ASSERT_TRUE(s3_create_file(conn(), path("docs/new.json")));
  auto head =
      aws(fmt::format("s3api head-object --bucket {} --key {}docs/new.json --query ContentType --output text",
                      bucket, folder));
  // The type follows from the ".json" extension, as the object was created without content. awscli
  // ends its text output with a newline, which is part of the comparison.
  EXPECT_EQ(head.out, "application/json\n");
  // A second "new file" must not truncate what is there now.
  ASSERT_TRUE(s3_write_text_file(conn(), path("docs/new.json"), "{\"keep\":1}"));
  auto again = s3_create_file(conn(), path("docs/new.json"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "S3 create file failed: object already exists");
  EXPECT_EQ(*s3_read_text_file(conn(), path("docs/new.json")), "{\"keep\":1}");

  ASSERT_TRUE(s3_create_folder(conn(), path("photos")));
  // A folder path with and without the trailing "/" means the same marker, and creating it again
  // succeeds, unlike creating a file twice. The listing by "photos" would also show a stray object
  // without the slash.
  ASSERT_TRUE(s3_create_folder(conn(), path("photos/")));
  EXPECT_EQ(keys_under(folder + "photos"), std::vector<std::string>{folder + "photos/"});

  // The bucket's root names no object: never a CreateBucket request.
  for (const std::string& p : {"/" + bucket, std::string(" /") + bucket + "/ "}) {
    // The second spelling has blanks around it and a trailing "/"; both must be stripped before
    // the key is found to be empty. A PUT on the bare bucket path is what S3 takes as
    // CreateBucket.
    auto f = s3_create_file(conn(), p);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, "S3 create file failed: remote path names no object");
    auto d = s3_create_folder(conn(), p);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "S3 create folder failed: remote path names no object");
  }
}

TEST_F(S3rver, ReadAndWriteTextAgainstAwsCli) {
  TempDir tmp;
  // A byte order mark, a CRLF and a missing final newline are the parts of a text that get altered
  // when something normalises it, so the round trip must return exactly these bytes.
  const std::string bom_text = "\xEF\xBB\xBFline one\r\nline two";
  ASSERT_TRUE(s3_write_text_file(conn(), path("notes/plan.md"), bom_text));
  auto got =
      aws(fmt::format("s3 cp s3://{}/{}notes/plan.md {}", bucket, folder, (tmp.path() / "plan.md").string()));
  ASSERT_EQ(got.rc, 0) << got.out;
  EXPECT_EQ(read_file(tmp.path() / "plan.md"), bom_text);
  auto type =
      aws(fmt::format("s3api head-object --bucket {} --key {}notes/plan.md --query ContentType --output text",
                      bucket, folder));
  EXPECT_EQ(type.out, "text/markdown\n");

  // Written by awscli with its own type: a save keeps it.
  write_file(tmp.path() / "c.json", "{}");
  ASSERT_EQ(aws(fmt::format("s3 cp {} s3://{}/{}data/c.json --content-type text/plain",
                            (tmp.path() / "c.json").string(), bucket, folder))
                .rc,
            0);
  EXPECT_EQ(*s3_read_text_file(conn(), path("data/c.json")), "{}");
  // The extension alone would give application/json, so text/plain afterwards shows that the
  // stored type was looked up and sent again.
  ASSERT_TRUE(s3_write_text_file(conn(), path("data/c.json"), "{\"a\":1}"));
  type = aws(fmt::format(
      "s3api head-object --bucket {} --key {}data/c.json --query ContentType --output text", bucket, folder));
  EXPECT_EQ(type.out, "text/plain\n");

  // 0x89 is a UTF-8 continuation byte and cannot start a character, so decoding fails at the very
  // first byte; that is the "index 0" of the message expected below.
  write_file(tmp.path() / "img.png", "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(
      aws(fmt::format("s3 cp {} s3://{}/{}img.png", (tmp.path() / "img.png").string(), bucket, folder)).rc,
      0);
  auto png = s3_read_text_file(conn(), path("img.png"));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().message, "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");

  ASSERT_TRUE(s3_write_text_file(conn(), path("empty.txt"), ""));
  // A zero-length object reads as an empty text, which must stay distinct from the missing object
  // that follows and gives an error.
  EXPECT_EQ(*s3_read_text_file(conn(), path("empty.txt")), "");
  auto missing = s3_read_text_file(conn(), path("nope.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "S3 read returned HTTP 404");
}

TEST_F(S3rver, AwkwardKeysRoundTrip) {
  // Each key goes up through us, is listed, read back by awscli, renamed and deleted.
  const char* names[] = {"with space.txt", "plus+sign.txt", "ünïcødé ✓.txt", "percent%20.txt",
                         "a=b;c,d@e$f.txt"};
  TempDir tmp;
  // The names hold characters that change when a key is encoded too little or twice. For example
  // "percent%20.txt" must travel as "percent%2520.txt", or the server would store it with a blank.
  // The body is the name itself, so reading the wrong object would show.
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const std::string key = folder + "k/" + n;
    ASSERT_TRUE(s3_write_text_file(conn(), "/" + bucket + "/" + key, n)) << n;
    auto text = s3_read_text_file(conn(), "/" + bucket + "/" + key);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, n);
    // The single quotes keep the shell from acting on the blank, ";" and "$f" in these names; a
    // name with a single quote of its own would break this command.
    auto listed = aws(
        fmt::format("s3api list-objects-v2 --bucket {} --prefix '{}' --query 'Contents[].Key' --output text",
                    bucket, key));
    EXPECT_EQ(listed.out, key + "\n");
    auto removed = s3_delete_object_blocking(conn(), "/" + bucket + "/" + key, false);
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(keys_under(key).empty());
  }
  // ".." goes out literally; s3rver folds it (as it does for awscli), and awscli finds the object
  // where we put it.
  ASSERT_TRUE(s3_write_text_file(conn(), path("k/dots/../up.txt"), "dots"));
  auto dots = aws(fmt::format("s3 cp 's3://{}/{}k/dots/../up.txt' -", bucket, folder));
  EXPECT_EQ(dots.out, "dots");
  EXPECT_EQ(*s3_read_text_file(conn(), path("k/dots/../up.txt")), "dots");

  // Rename with a blank and Unicode in both names (s3rver does not decode %2B in copy sources,
  // so "+" stays out of the copy).
  ASSERT_TRUE(s3_write_text_file(conn(), path("r/old name é.txt"), "v"));
  // The blanks at both ends of the new name are dropped, the inner one is kept. The returned value
  // is the full remote path of the renamed object.
  auto renamed = s3_rename_object_blocking(conn(), path("r/old name é.txt"), " new name ✓.txt ", false);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(*renamed, path("r/new name ✓.txt"));
  // One key in the exact list shows two things at once: the copy exists under the new name and the
  // source is gone.
  EXPECT_EQ(keys_under(folder + "r/"), std::vector<std::string>{folder + "r/new name ✓.txt"});
}

// An upload's destination name or a new name with "/" would put the object under another prefix
// than the chosen folder ("../x" included): refused before any request.
TEST_F(S3rver, NamesThatLeaveTheirFolderAreRefused) {
  // The object really exists, so a rename below can fail for just one reason, its new name.
  put("n/a.txt", "a");
  TempDir tmp;
  write_file(tmp.path() / "l.txt", "l");
  for (const std::string name : {"../escaped", "/escaped", "a/b", "..", "."}) {
    SCOPED_TRACE(name);
    // The message quotes the name as it was given, and upload and rename must word the refusal
    // alike.
    const std::string error =
        "invalid name \"" + name + "\": must be a single file or folder name (no \"/\", not \".\" or \"..\")";
    auto up = s3_upload_file(conn(), (tmp.path() / "l.txt").string(), path("n"), name);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message, error);
    if (name != "/escaped") {  // leading and trailing "/" of a new name are dropped (a folder's own)
      auto renamed = s3_rename_object_blocking(conn(), path("n/a.txt"), name, false);
      ASSERT_FALSE(renamed);
      EXPECT_EQ(renamed.error().message, error);
    }
  }
  // The whole test folder is listed, not just "n/", so a key such as "n/../escaped" or "n/a/b"
  // left by any of the calls would be found.
  EXPECT_EQ(keys_under(folder), (std::vector<std::string>{folder + "n/a.txt"}));
}

TEST_F(S3rver, UploadSmallAndMultipart) {
  TempDir tmp;
  write_file(tmp.path() / "q1.pdf", "%PDF-1.4 tiny");
  // The doubled slash of the target folder must collapse into one, and without a destination name
  // the local file name is used.
  auto small = s3_upload_file(conn(), (tmp.path() / "q1.pdf").string(), path("reports//"), std::nullopt);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(*small, "s3://" + bucket + "/" + folder + "reports/q1.pdf");
  auto type = aws(
      fmt::format("s3api head-object --bucket {} --key {}reports/q1.pdf --query ContentType --output text",
                  bucket, folder));
  EXPECT_EQ(type.out, "application/pdf\n");
  // A given destination name is trimmed first: "  x.json " becomes "x.json".
  auto renamed = s3_upload_file(conn(), (tmp.path() / "q1.pdf").string(), path(""), std::string("  x.json "));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, "s3://" + bucket + "/" + folder + "x.json");

  // Above the threshold the body goes up in parts; awscli reads back the same bytes.
  std::string big(kMultipartThreshold + (3u << 20) + 17, '\0');
  // The fixed seed gives the same bytes in every run. Random content makes swapped or repeated
  // parts visible, and the 3 MiB plus 17 bytes above the threshold leave the last part with an
  // uneven size.
  std::mt19937 rng(7);
  for (char& ch : big) ch = static_cast<char>(rng());
  write_file(tmp.path() / "big.bin", big);
  auto up = s3_upload_file(conn(), (tmp.path() / "big.bin").string(), path("big"), std::nullopt);
  ASSERT_TRUE(up) << up.error().message;
  ASSERT_EQ(
      aws(fmt::format("s3 cp s3://{}/{}big/big.bin {}", bucket, folder, (tmp.path() / "back.bin").string()))
          .rc,
      0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(read_file(tmp.path() / "back.bin") == big);

  // A file of zero bytes has nothing to send but must still be accepted as an upload.
  write_file(tmp.path() / "empty", "");
  ASSERT_TRUE(s3_upload_file(conn(), (tmp.path() / "empty").string(), path(""), std::nullopt));

  struct Bad {
    std::string local;
    std::optional<std::string> dest_name;
    const char* error;
  };
  // The object name is settled before the local path is examined. "/" and "dir/.." offer no file
  // name and fail as invalid, while "/" together with "n.txt" gets past that step and is then
  // refused for being a directory.
  const Bad bad[] = {
      {tmp.path().string(), std::nullopt, "only file uploads are supported for S3"},
      {tmp.path().string() + "/", std::nullopt, "only file uploads are supported for S3"},
      {"/", std::nullopt, "invalid local path"},
      {"/", std::string("n.txt"), "only file uploads are supported for S3"},
      {tmp.path().string() + "/..", std::nullopt, "invalid local path"},
      {(tmp.path() / "missing").string(), std::nullopt,
       "stat local failed: No such file or directory (os error 2)"},
  };
  for (const Bad& b : bad) {
    auto r = s3_upload_file(conn(), b.local, path(""), b.dest_name);
    ASSERT_FALSE(r) << b.local;
    EXPECT_EQ(r.error().message, b.error) << b.local;
  }
}

TEST_F(S3rver, DownloadReplacesOnlyOnSuccess) {
  TempDir tmp;
  write_file(tmp.path() / "src.bin", std::string(300000, 'z'));
  ASSERT_EQ(
      aws(fmt::format("s3 cp {} s3://{}/{}d/obj.bin", (tmp.path() / "src.bin").string(), bucket, folder)).rc,
      0);
  // Neither "new" nor "deeper" exists yet, so the download must create the parent folders.
  const fs::path dest = tmp.path() / "new" / "deeper" / "obj.bin";
  auto ok = s3_download_file_blocking(conn(), path("d/obj.bin"), dest.string());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, dest.string());
  EXPECT_EQ(read_file(dest), std::string(300000, 'z'));

  // A replaced file keeps its mode.
  fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(s3_download_file_blocking(conn(), path("d/obj.bin"), dest.string()));
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Changed to a text the server does not have, so that either an early truncation or the body of
  // the 404 reply written to the file would be noticed.
  write_file(dest, "precious");
  auto missing = s3_download_file_blocking(conn(), path("d/none.bin"), dest.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "S3 download returned HTTP 404");
  EXPECT_EQ(read_file(dest), "precious");
  // Checks the folder and not just the file: a failed download must not leave a partial file next
  // to its target either.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dest.parent_path()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"obj.bin"});

  // The next three calls cover targets that cannot be written or keys that do not exist by form:
  // an empty local path, an existing directory, and a remote path that is just the bucket.
  auto empty = s3_download_file_blocking(conn(), path("d/obj.bin"), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "create file: No such file or directory (os error 2)");
  auto dir = s3_download_file_blocking(conn(), path("d/obj.bin"), tmp.path().string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "create file: Is a directory (os error 21)");
  auto bucket_only = s3_download_file_blocking(conn(), "/" + bucket, (tmp.path() / "b").string());
  ASSERT_FALSE(bucket_only);
  EXPECT_EQ(bucket_only.error().message, "S3 download failed: remote path names no object");
}

TEST_F(S3rver, DeleteObjectsAndFolders) {
  for (const char* k : {"f/", "f/a", "f/sub/b", "f/sub/deeper/c", "g"}) put(k, "1");
  ASSERT_TRUE(s3_delete_object_blocking(conn(), path("g"), false));
  ASSERT_TRUE(s3_delete_object_blocking(conn(), path("g"), false));  // already gone: 204
  // Without isDir a folder path deletes just its marker.
  ASSERT_TRUE(s3_delete_object_blocking(conn(), path("f/"), false));
  // Gone is the marker "f/" alone; "f/a", "f/sub/b" and "f/sub/deeper/c" remain.
  EXPECT_EQ(keys_under(folder + "f/").size(), 3u);
  // The folder is given without "/" and has lost its marker, yet everything below it goes: the
  // prefix decides, not the marker.
  ASSERT_TRUE(s3_delete_object_blocking(conn(), path("f"), true));
  EXPECT_TRUE(keys_under(folder).empty());
  // Both modes must stop at the bucket itself. A plain DELETE there means DeleteBucket, and a
  // folder delete with an empty prefix would match every object.
  for (bool is_dir : {false, true}) {
    auto r = s3_delete_object_blocking(conn(), "/" + bucket, is_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "S3 delete failed: remote path names no object");
  }
  // Asks the independent client whether the bucket survived, since our own error message alone
  // does not show that nothing was sent.
  auto head = aws(fmt::format("s3api head-bucket --bucket {}", bucket));
  EXPECT_EQ(head.rc, 0) << head.out;
}

TEST_F(S3rver, RenameFilesAndFolders) {
  for (const char* k : {"docs/reports/", "docs/reports/q1.pdf", "docs/reports/old/q0.pdf", "docs/q1.pdf",
                        "docs/d/d/x", "docs/d/x"})
    put(k, k);
  auto file = s3_rename_object_blocking(conn(), path("docs/q1.pdf"), "q2.pdf", false);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(*file, path("docs/q2.pdf"));

  // Slashes at the end of both the path and the new name, and the blanks around the name, are
  // dropped; the returned path has no trailing "/" even for a folder.
  auto dir = s3_rename_object_blocking(conn(), path("docs/reports/"), " 2024/ ", true);
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, path("docs/2024"));
  EXPECT_EQ(keys_under(folder + "docs/2024/"),
            (std::vector<std::string>{folder + "docs/2024/", folder + "docs/2024/old/q0.pdf",
                                      folder + "docs/2024/q1.pdf"}));
  EXPECT_TRUE(keys_under(folder + "docs/reports/").empty());
  // Just the leading prefix may be replaced: "docs/d/d/x" becomes "docs/e/d/x". Replacing every
  // "d/" would give "docs/e/e/x".
  ASSERT_TRUE(s3_rename_object_blocking(conn(), path("docs/d"), "e", true));
  EXPECT_EQ(keys_under(folder + "docs/e/"),
            (std::vector<std::string>{folder + "docs/e/d/x", folder + "docs/e/x"}));

  // A null error stands for a refusal because the target exists; the loop then compares just the
  // start of the message.
  struct Refused {
    const char* path;
    const char* name;
    bool is_dir;
    const char* error;
  };
  const Refused refused[] = {
      {"docs/q2.pdf", " / ", false, "new name cannot be empty"},
      // A name is one component, so no rename can move a folder into itself (its walk would not end).
      {"docs/2024", "2024/inner", true,
       "invalid name \"2024/inner\": must be a single file or folder name (no \"/\", not \".\" or \"..\")"},
      {"docs/2024", "e", true, nullptr},  // "docs/e" exists
      {"docs/q2.pdf", "2024", false, nullptr},
  };
  // Must come after the folder rename and before the loop: "docs/2024" is now both an object and a
  // folder prefix, so the last row meets an existing object and the row before it an existing
  // folder "docs/e".
  ASSERT_TRUE(s3_write_text_file(conn(), path("docs/2024"), "a file named like the folder"));
  for (const Refused& r : refused) {
    auto out = s3_rename_object_blocking(conn(), path(r.path), r.name, r.is_dir);
    ASSERT_FALSE(out) << r.path << " -> " << r.name;
    if (r.error) {
      EXPECT_EQ(out.error().message, r.error);
    } else {
      EXPECT_TRUE(out.error().message.starts_with("S3 rename (copy) failed: a")) << out.error().message;
    }
  }
  // Renaming onto itself sends nothing and keeps the object.
  auto same = s3_rename_object_blocking(conn(), path("docs/q2.pdf"), "q2.pdf", false);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, path("docs/q2.pdf"));
  // put() stored each key as its own body, so the text "docs/q1.pdf" proves that this is the
  // object renamed at the start and that the second rename did not empty it.
  EXPECT_EQ(*s3_read_text_file(conn(), path("docs/q2.pdf")), "docs/q1.pdf");
}

TEST_F(S3rver, LargeFolderRenameAndDeleteFinish) {
  // More than the 1000 keys an S3 listing page can hold, so both walks need three pages: 1000,
  // 1000 and 500. The rename deletes sources as well, which must not make a later page skip
  // objects.
  constexpr int kObjects = 2500;
  {
    // One handle serves all 2,500 uploads; put() would build a new one for each object.
    auto handle = s3_bucket_handle(conn());
    for (int i = 0; i < kObjects; ++i) {
      auto st = (*handle)->put_object(fmt::format("{}big/{:04}", folder, i), "x", "text/plain");
      ASSERT_TRUE(st && *st == 200) << i;
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto moved = s3_rename_object_blocking(conn(), path("big"), "moved", true);
  ASSERT_TRUE(moved) << moved.error().message;
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(keys_under(folder + "moved/").size(), static_cast<size_t>(kObjects));
  EXPECT_TRUE(keys_under(folder + "big/").empty());
  ASSERT_TRUE(s3_delete_object_blocking(conn(), path("moved"), true));
  const auto t2 = std::chrono::steady_clock::now();
  EXPECT_TRUE(keys_under(folder + "moved/").empty());
  using ms = std::chrono::milliseconds;
  // The times are printed for information and no limit is checked, as they depend on the machine.
  std::fprintf(stderr, "2,500 objects: rename %lld ms, delete %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()),
               static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()));
}

// Through the command table, as the page calls them.
app::Answer invoke(std::string_view name, app::Json args) {
  // Turns the callback of the dispatcher into a plain return value. get() blocks until the
  // callback has run, which keeps the promise alive for as long as the callback refers to it; a
  // command that never answers would hang the test here.
  std::promise<app::Answer> done;
  auto answer = done.get_future();
  app::dispatch_command(name, std::move(args), [&](app::Answer a) { done.set_value(std::move(a)); });
  return answer.get();
}

TEST_F(S3rver, CommandsReadTheirArgumentsAndAnswerJson) {
  // The shared connection arguments, in the spelling the commands expect. Each command below
  // copies them and adds its own keys.
  const app::Json c = {{"endpoint", endpoint},
                       {"region", ""},
                       {"accessKey", access_key},
                       {"secretKey", secret_key},
                       {"bucket", bucket}};
  app::Json write = c;
  write["remotePath"] = path("cmd/a.txt");
  write["content"] = "via the table";
  EXPECT_TRUE(invoke("s3_write_text_file", write).ok);
  app::Json read = c;
  read["remotePath"] = path("cmd/a.txt");
  EXPECT_EQ(invoke("s3_read_text_file", read).value(), "via the table");
  app::Json list = c;
  list["path"] = path("cmd");
  list["maxKeys"] = 10;
  const app::Answer listed = invoke("s3_list_dir", list);
  ASSERT_TRUE(listed.ok) << listed.body;
  const app::Json entry = listed.value()["entries"][0];
  EXPECT_EQ(entry["name"], "a.txt");
  // The entry has these two fields although an S3 object has neither links nor permissions: one is
  // plain false, the other null.
  EXPECT_EQ(entry["isSymlink"], false);
  EXPECT_TRUE(entry["permissions"].is_null());
  EXPECT_EQ(listed.value()["nextContinuationToken"], nullptr);

  // A negative, a fractional and a quoted number are each refused with the argument's name in the
  // message; none is rounded or converted to a count.
  for (const auto& bad : {app::Json(-1), app::Json(1.5), app::Json("5")}) {
    list["maxKeys"] = bad;
    const app::Answer refused = invoke("s3_list_dir", list);
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error().starts_with("invalid args `maxKeys` for command `s3_list_dir`: "))
        << refused.error();
  }
  const app::Answer missing = invoke("s3_read_text_file", c);
  EXPECT_EQ(missing.error(),
            "invalid args `remotePath` for command `s3_read_text_file`: command s3_read_text_file missing "
            "required key remotePath");
  app::Json probe = c;
  probe.erase("bucket");
  const app::Answer tested = invoke("s3_test_connection", probe);
  // Two levels of success: the command itself was carried out, so the Answer is ok, while the
  // probe inside it reports that the connection failed.
  ASSERT_TRUE(tested.ok);
  EXPECT_EQ(tested.value()["ok"], false);  // no bucket "test" at this server
  EXPECT_TRUE(tested.value()["buckets"].is_null());
}

// ---------------------------------------------------------------------------------------------
// Stub

class Stub : public ::testing::Test {
 protected:
  // The write end of the stub's standard input. Holding it open keeps the stub running for the
  // whole suite.
  static inline FILE* process = nullptr;
  static inline int port = 0;
  static inline fs::path port_file;

  static void SetUpTestSuite() {
    port_file = fs::temp_directory_path() / ("zorvyn-s3-stub-" + random_hex(6));
    const std::string cmd =
        fmt::format("python3 {}/tests/peers/s3_stub.py {}", ZORVYN_SOURCE_DIR, port_file.string());
    process = popen(cmd.c_str(), "w");  // the stub ends when its standard input closes
    // Python's start-up alone can take seconds on a loaded machine.
    for (int i = 0; i < 600 && !fs::exists(port_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The stub announces its port through the file, waited for up to 600 times 50 ms, or 30
    // seconds. If it never appears, the empty text becomes port 0 and SetUp fails every test.
    port = std::atoi(read_file(port_file).c_str());
  }
  static void TearDownTestSuite() {
    // Closes the stub's input, which ends it, and then waits for the process, so the port file is
    // removed after the stub is gone.
    if (process) pclose(process);
    std::error_code ec;
    fs::remove(port_file, ec);
  }
  void SetUp() override { ASSERT_GT(port, 0) << "the S3 stub did not start"; }

  // The scenario is the first path segment of the endpoint, so it is part of every request, as in
  // "/copy-200-error/b/dir/a.txt". The keys are placeholders.
  static S3ConnectionArgs at(std::string_view scenario) {
    return {fmt::format("http://127.0.0.1:{}/{}", port, scenario), "", "ak", "sk", "b"};
  }
  // Fetches the stub's request log as if it were an object. Request lines carry the scenario, so a
  // search that includes it does not match the requests of another test.
  static std::string requests() {
    auto b = std::make_unique<S3Bucket>("", S3Region{"", fmt::format("http://127.0.0.1:{}", port)},
                                        SigV4Credentials{});
    b->set_path_style(true);
    auto r = b->get_object("__log");
    return r ? r->body : "";
  }
};

TEST_F(Stub, CopyAnswered200WithErrorKeepsTheSource) {
  // S3 may answer a copy with status 200 and put the error in the body, so the body has to be read
  // before the copy counts as done.
  auto r = s3_rename_object_blocking(at("copy-200-error"), "/b/dir/a.txt", "b.txt", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "S3 rename (copy) failed: InternalError: We encountered an internal error.");
  // The source is the one good copy at this point; a rename that went by the status alone would
  // delete it.
  EXPECT_EQ(requests().find("DELETE /copy-200-error/b/dir/a.txt"), std::string::npos) << requests();
}

TEST_F(Stub, StatusesAreJudgedByEachOperation) {
  struct Case {
    const char* scenario;
    std::function<Result<void>(const S3ConnectionArgs&)> op;
    const char* error;
  };
  // Drops the list of names so that the operation fits the common Result<void> signature of the
  // table; the lambdas further down do the same.
  const auto list_buckets = [](const S3ConnectionArgs& c) -> Result<void> {
    auto r = s3_list_buckets(c);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Success is not simply any 2xx: 204 is the normal reply to a delete but an error for a create,
  // 202 is refused for a delete, and 206 for a read since it would be just part of the text. A
  // redirect is reported, not followed.
  const Case cases[] = {
      {"buckets-301", list_buckets, "list buckets returned HTTP 301"},
      {"status-204", list_buckets, "list buckets returned HTTP 204"},
      {"status-403-binary", list_buckets, "list buckets returned HTTP 403"},
      {"status-204", [](const S3ConnectionArgs& c) { return s3_create_file(c, "/b/n.txt"); },
       "S3 create file returned HTTP 204"},
      {"status-204", [](const S3ConnectionArgs& c) { return s3_create_folder(c, "/b/n"); },
       "S3 create folder returned HTTP 204"},
      {"status-206",
       [](const S3ConnectionArgs& c) -> Result<void> {
         auto r = s3_read_text_file(c, "/b/x.txt");
         if (!r) return std::unexpected(r.error());
         return {};
       },
       "S3 read returned HTTP 206"},
      {"status-403", [](const S3ConnectionArgs& c) { return s3_delete_object_blocking(c, "/b/x", false); },
       "S3 delete returned HTTP 403"},
      {"status-202", [](const S3ConnectionArgs& c) { return s3_delete_object_blocking(c, "/b/x", false); },
       "S3 delete returned HTTP 202"},
      {"delete-403", [](const S3ConnectionArgs& c) { return s3_delete_object_blocking(c, "/b/dir", true); },
       "failed to delete folder: could not delete 3 of 3 objects: dir/a: HTTP 403"},
      {"delete-403",
       [](const S3ConnectionArgs& c) -> Result<void> {
         // Listing and copying work in this scenario and just the deletes are refused, so the
         // error names the cleanup step. It counts the objects left behind and quotes one of them
         // as an example.
         auto r = s3_rename_object_blocking(c, "/b/dir", "new", true);
         if (!r) return std::unexpected(r.error());
         return {};
       },
       "S3 rename (cleanup) failed: could not delete 3 of 3 objects: dir/a: HTTP 403"},
      {"delete-403",
       [](const S3ConnectionArgs& c) -> Result<void> {
         auto r = s3_rename_object_blocking(c, "/b/dir/a", "z", false);
         if (!r) return std::unexpected(r.error());
         return {};
       },
       "S3 rename (cleanup) failed: HTTP 403"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto r = c.op(at(c.scenario));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.scenario << " " << c.error;
    EXPECT_EQ(r.error().message, c.error) << c.scenario;
    // A reply that is not valid UTF-8 is replaced by a fixed note in the trace instead of being
    // written to the terminal raw.
    if (std::string_view(c.scenario) == "status-403-binary") {
      EXPECT_NE(err.find(": <non-utf8 body>\n"), std::string::npos) << err;
    }
  }
}

// A listing reply without end, one with more entries than the cap, and a walk whose pages repeat
// their continuation token: each ends with its error instead of growing or looping.
TEST_F(Stub, HostileListingsEndWithTheirErrors) {
  const std::string too_large = util::kListingTooLargeText;
  const auto list = [](const S3ConnectionArgs& c) -> Result<void> {
    auto r = s3_list_dir(c, "/b/dir/", std::nullopt, std::nullopt, std::nullopt);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const auto buckets = [](const S3ConnectionArgs& c) -> Result<void> {
    auto r = s3_list_buckets(c);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  struct Case {
    const char* scenario;
    std::function<Result<void>(const S3ConnectionArgs&)> op;
    // Searched for inside the message, because each operation puts its own words in front of the
    // shared limit text.
    std::string error_part;
  } cases[] = {
      {"endless-listing", list, too_large},
      {"endless-listing", buckets, too_large},
      {"wide-listing", list, too_large},
      {"repeat-token", [](const S3ConnectionArgs& c) { return s3_delete_object_blocking(c, "/b/dir", true); },
       "failed to list objects for delete: the listing repeats its continuation token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.op(at(c.scenario));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
    // A wide margin for slow machines. Together with the text check it shows that the limit itself
    // ended the operation.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST_F(Stub, MultipartCompletionAnswered200WithErrorFailsAndAborts) {
  TempDir tmp;
  // One byte above the threshold is enough to choose the multipart path, and the log must then
  // show a second part.
  write_file(tmp.path() / "big.bin", std::string(kMultipartThreshold + 1, 'm'));
  auto r = s3_upload_file(at("multipart-complete-error"), (tmp.path() / "big.bin").string(), "/b/up",
                          std::nullopt);
  ASSERT_FALSE(r);
  // The status stays in the message, so a reader can see that the completion was answered 200 and
  // failed through the error in its body.
  EXPECT_EQ(r.error().message, "S3 upload failed: HTTP 200 InternalError: We encountered an internal error.");
  const std::string log = requests();
  EXPECT_NE(log.find("PUT /multipart-complete-error/b/up/big.bin?partNumber=2&uploadId=u-1"),
            std::string::npos)
      << log;
  // The DELETE with the uploadId aborts the upload; S3 otherwise keeps the parts already sent.
  EXPECT_NE(log.find("DELETE /multipart-complete-error/b/up/big.bin?uploadId=u-1"), std::string::npos) << log;
}

TEST_F(Stub, RefusedPartAbortsTheUpload) {
  TempDir tmp;
  write_file(tmp.path() / "big.bin", std::string(3 * kMinPartSize, 'p'));
  auto r = s3_upload_file(at("multipart-part-500"), (tmp.path() / "big.bin").string(), "/b", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "S3 upload returned HTTP 500");
  const std::string log = requests();
  EXPECT_NE(log.find("DELETE /multipart-part-500/b/big.bin?uploadId=u-1"), std::string::npos) << log;
  // A POST with the uploadId would complete the upload, which must not happen after a refused
  // part. The POST that starts an upload has no uploadId yet and does not match this search.
  EXPECT_EQ(log.find("POST /multipart-part-500/b/big.bin?uploadId=u-1"), std::string::npos) << log;
}

TEST_F(Stub, AServerThatIsNotS3) {
  // A web server that answers 200 with a page would look like an empty listing if just the status
  // were checked, so the root element of the reply is verified.
  auto listed = s3_list_dir(at("not-s3"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message,
            "failed to list S3 objects: HTTP 200: reply is <html>, not a ListBucketResult");
  auto probe = s3_test_connection(at("not-s3"), std::nullopt);
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->ok);
  EXPECT_EQ(probe->message, fmt::format("Failed to reach http://127.0.0.1:{}/not-s3/test: HTTP 200: reply is "
                                        "<html>, not a ListBucketResult",
                                        port));
  auto buckets = s3_list_buckets(at("not-s3"));
  // The "?" stands in for an error, so this passes only if the call succeeded with an empty list.
  EXPECT_EQ(buckets.value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});  // any root is read
}

TEST_F(Stub, ListDirTraceLinesAndQuery) {
  testing::internal::CaptureStderr();
  auto r = s3_list_dir(at("trace"), std::string("photos"), std::string("-"), std::nullopt, std::nullopt);
  const std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  const std::string base = fmt::format("http://127.0.0.1:{}/trace", port);
  // The lines are expected in this order but other output may stand between them. The timings
  // vary, so two of the entries stop before theirs.
  const std::string lines[] = {
      "[s3] list_dir start endpoint=" + base + " region= bucket=b path=Some(\"photos\")\n",
      "[s3] bucket handle ready url=" + base + "/b (",
      // The delimiter is the caller's, the prefix still ends in "/".
      "[s3] list_page request prefix=\"photos/\" delimiter=\"-\" continuation_token=None\n",
      "[s3] list_page error after ",
  };
  size_t at_pos = 0;
  for (const std::string& line : lines) {
    const size_t found = trace.find(line, at_pos);
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << trace;
    // The next search starts behind this match, which is what enforces the order.
    at_pos = found + line.size();
  }
  // The query parameters are sorted by name, as SigV4 signing requires, and the "/" of the prefix
  // is sent as %2F. Without a page size from the caller 1000 is asked for; the newline shows that
  // nothing follows the prefix.
  EXPECT_NE(requests().find("GET /trace/b?delimiter=-&list-type=2&max-keys=1000&prefix=photos%2F\n"),
            std::string::npos)
      << requests();
}

TEST_F(Stub, UnansweredRequestIsSentOnceMore) {
  // The scenario leaves the first request without a reply, so this succeeds only through a second
  // attempt.
  auto text = s3_read_text_file(at("drop-first"), "/b/a.txt");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello");
}

TEST_F(Stub, SlowBodyIsNotCutButAStallIs) {
  // Shortens the stall limit to one second for this handle alone, unlike set_s3_timeouts, which
  // the next test uses for operations that build their own handle.
  const auto bucket_at = [](std::string_view scenario) {
    auto b = s3_bucket_handle(at(scenario));
    (*b)->set_stall_timeout(std::chrono::seconds(1));
    return std::move(*b);
  };
  size_t got = 0;
  const BodyWriter count = [&](std::string_view piece) -> Result<void> {
    got += piece.size();
    return {};
  };
  auto slow = bucket_at("slow-body")->get_object_to("k", count);
  ASSERT_TRUE(slow) << slow.error().message;
  // The whole body arrived: the limit applies to silence between pieces of data, not to the length
  // of the transfer.
  EXPECT_EQ(got, 4096u);
  const auto t0 = std::chrono::steady_clock::now();
  auto stalled = bucket_at("stall")->get_object_to("k", count);
  ASSERT_FALSE(stalled);
  // Well above the one-second limit, so a busy machine passes, yet far below what waiting without
  // that limit could take.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A body that trickles (4 bytes a second) never trips a stall check: what the page waits for ends
// at the request time-out, body included; a streamed download that stalls ends with a clear error
// and leaves neither its part file nor a changed target.
TEST_F(Stub, TrickledReadEndsAtTheRequestTimeoutAndAStalledDownloadLeavesNothing) {
  // Puts the default time-outs back on every way out, including the early return of a failed
  // ASSERT_; otherwise later tests in this process would run with limits of one and two seconds.
  struct Restore {
    ~Restore() { set_s3_timeouts({}); }
  } restore;
  set_s3_timeouts({.request = std::chrono::seconds(2),
                   .connection_test = std::chrono::seconds(2),
                   .stall = std::chrono::seconds(1)});
  auto t0 = std::chrono::steady_clock::now();
  auto text = s3_read_text_file(at("trickle"), "/b/k");
  ASSERT_FALSE(text);
  // Just the start is compared, because the rest of the message comes from the layer that ran into
  // the time-out.
  EXPECT_TRUE(text.error().message.starts_with("S3 read failed: ")) << text.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

  TempDir tmp;
  write_file(tmp.path() / "keep.bin", "precious");
  t0 = std::chrono::steady_clock::now();
  auto r = s3_download_file_blocking(at("stall"), "/b/k", (tmp.path() / "keep.bin").string());
  ASSERT_FALSE(r);
  // The "1 s" in the message is the stall limit set above, so the two must be changed together.
  EXPECT_EQ(r.error().message, "S3 download failed: the transfer stalled: no data for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(read_file(tmp.path() / "keep.bin"), "precious");
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"keep.bin"});
}

TEST_F(Stub, BrokenDownloadLeavesTheLocalFileAlone) {
  TempDir tmp;
  write_file(tmp.path() / "keep.bin", "precious");
  // The connection breaks after part of the body has arrived, so the data so far must not reach
  // the target file.
  auto r = s3_download_file_blocking(at("drop-mid-body"), "/b/k", (tmp.path() / "keep.bin").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("S3 download failed: ")) << r.error().message;
  EXPECT_EQ(read_file(tmp.path() / "keep.bin"), "precious");
  // The exact list shows that the partial data was removed as well, not just kept out of the
  // target.
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"keep.bin"});
}

}  // namespace
}  // namespace zorvyn::s3
