// SFTP sessions, listing, item commands and queued SFTP jobs against the loopback sshd of
// tests/peers/start-sshd.sh, through the commands as the page calls them. The server's files are
// on this machine, so results are checked on disk as well (sha256sum as the oracle).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>

#include <fmt/format.h>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "integration/ssh_peer.h"
#include "unit/test_home.h"
#include "unit/transfer_fixture.h"
#include "util/remote_limits.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;
using testing::job_events;
using testing::put;
using testing::shell_output;
using testing::slurp;
using testing::wait_final;

// sha256sum prints 64 hex digits, then the file name, so only the first 64 characters are
// comparable between two paths. The path stands in single quotes and must not contain one.
std::string sha256_of(const fs::path& p) {
  const std::string out = shell_output("sha256sum '" + p.string() + "'");
  return out.substr(0, 64);
}

// Each test works in a fresh remote folder, remote_, and a local one, local_, over the session
// "s1" that SetUp opens. Because the server's files are on this disk, tests prepare and check
// remote_ with plain file calls, then chown what they made so that the login user can work with
// it.
class TransferSftp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = testing::ssh_peer();
    ASSERT_TRUE(peer);
    peer_ = *peer;
    // Trust has to be saved before connecting, because a host that is not in the known hosts is
    // refused.
    trust(peer_.port, testing::keygen_fingerprint(peer_.host_key_pub));
    ASSERT_EQ(connect("s1"), "");
    // Listing without a path answers with the folder the session starts in. That is taken as the
    // home folder under which remote_ is made.
    home_dir_ = host_.call("sftp_list_dir", {{"sftpId", "s1"}}).value()["path"].get<std::string>();
    remote_ = home_dir_ + "/t-" + fmt::format("{:08x}", std::random_device{}());
    ASSERT_TRUE(host_
                    .call("sftp_create_dir", {{"sftpId", "s1"},
                                              {"parentPath", home_dir_},
                                              {"name", fs::path(remote_).filename().string()}})
                    .ok);
    local_ = home_.root() / "local";
    fs::create_directories(local_);
  }
  // gtest runs TearDown even when SetUp failed, so remote_ may still be empty. The error_code
  // overload keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code ec;
    if (!remote_.empty()) fs::remove_all(remote_, ec);
  }
  ~TransferSftp() override { EXPECT_EQ(host_.extra_answers(), 0u); }

  // Builds the config from defaults with exactly one known host, so a later call replaces the
  // earlier trust instead of adding to it. That is how a test takes trust away again. The worker
  // count is narrowed to uint8_t and must stay below 256.
  void trust(uint16_t port, const std::string& fingerprint, unsigned workers = 4) {
    config::ZorvynConfig cfg;
    cfg.knownHosts.push_back({peer_.host, port, fingerprint});
    cfg.fileTransferSettings.maxParallelJobTransferQueue = static_cast<uint8_t>(workers);
    ASSERT_TRUE(config::save_config(cfg).has_value());
  }
  Json connect_args(const std::string& id) const {
    return {{"sftpId", id},           {"host", peer_.host},         {"port", peer_.port},
            {"username", peer_.user}, {"securityType", "password"}, {"password", peer_.password}};
  }
  // "" on success, else the error text.
  std::string connect(const std::string& id, Json overrides = Json::object()) {
    Json args = connect_args(id);
    for (auto& [k, v] : overrides.items()) {
      // A null override removes the argument, and other values replace or add it. For example,
      // {"securityType", "key"} with {"password", nullptr} sends a key login that has no password
      // field at all.
      if (v.is_null())
        args.erase(k);
      else
        args[k] = v;
    }
    Answer a = host_.call("sftp_connect", args);
    return a.ok ? "" : a.error();
  }
  // args is a copy, so setting sftpId does not touch the caller's object. It overwrites an id
  // already given; commands for other sessions go through host_.call directly.
  Answer call(const std::string& cmd, Json args) {
    args["sftpId"] = "s1";
    return host_.call(cmd, args);
  }
  // Success here means only that the job was accepted. Its outcome, errors included, arrives later
  // in the events that wait_final reads under the returned id.
  std::string enqueue(const std::string& cmd, Json args) {
    args["sftpId"] = "s1";
    Answer a = host_.call(cmd, args);
    EXPECT_TRUE(a.ok) << a.body;
    return a.value().get<std::string>();
  }
  // A remote file made on disk as the test user.
  void remote_file(const std::string& path, size_t bytes) {
    // The file is first created by the test's own user, so the chown is what makes it the login
    // user's.
    shell_output(
        fmt::format("head -c {} /dev/urandom > '{}' && chown {} '{}'", bytes, path, peer_.user, path));
  }

  testing::TestHome home_;
  HeadlessHost host_;
  testing::SshPeer peer_;
  std::string home_dir_, remote_;
  fs::path local_;
};

TEST_F(TransferSftp, ConnectRefusesUntrustedKeysAndBadLogins) {
  const std::string where = fmt::format("{}:{}", peer_.host, peer_.port);
  const std::string right = testing::keygen_fingerprint(peer_.host_key_pub);
  // Each row is one refused login: the port and fingerprint to trust, changes to the good
  // arguments, and the expected error. Trusting only port + 1 must read as "not trusted", while a
  // wrong fingerprint on the right port must read as "has changed". The rows with the right key
  // get past the trust check and fail on the login arguments.
  const struct {
    uint16_t trusted_port;
    std::string fingerprint;
    Json overrides;
    std::string expected;  // start of the error text
  } cases[] = {
      {static_cast<uint16_t>(peer_.port + 1), right, {}, "Host " + where + " is not trusted"},
      {peer_.port, std::string(43, 'A') + "=", {}, "The host key of " + where + " has changed"},
      {peer_.port, right, {{"password", "wrong"}}, "Authentication failed"},
      {peer_.port,
       right,
       {{"securityType", "key"}, {"password", nullptr}},
       "key_path or key_value is required"},
      {peer_.port, right, {{"securityType", "key"}, {"keyValue", "not a key"}}, "Key auth failed: "},
      {peer_.port,
       right,
       {{"securityType", "token"}},
       "invalid args `securityType` for command `sftp_connect`"},
      {peer_.port,
       right,
       {{"securityType", nullptr}},
       "invalid args `securityType` for command `sftp_connect`"},
  };
  for (const auto& c : cases) {
    trust(c.trusted_port, c.fingerprint);
    // Reuses the id of the live session on purpose, so that each failure is also a chance to lose
    // that session. The listing after the loop shows it was kept.
    const std::string error = connect("s1", c.overrides);
    EXPECT_TRUE(error.starts_with(c.expected)) << error;
  }
  // The failed reconnects left the first session in place.
  EXPECT_TRUE(call("sftp_list_dir", {{"path", remote_}}).ok);

  // The loop left its last row's config behind, so the good trust is saved again before the two
  // key logins. One passes the key's text, the other its path, and both drop the password.
  trust(peer_.port, right);
  EXPECT_EQ(connect("k", {{"securityType", "key"}, {"keyValue", slurp(peer_.key)}, {"password", nullptr}}),
            "");
  EXPECT_EQ(connect("kp", {{"securityType", "key"}, {"keyPath", peer_.key.string()}, {"password", nullptr}}),
            "");
  EXPECT_TRUE(host_.call("sftp_disconnect", {{"sftpId", "k"}}).value().is_null());
  // Disconnecting an id that is already gone succeeds with null as well, so callers may repeat it.
  EXPECT_TRUE(host_.call("sftp_disconnect", {{"sftpId", "k"}}).value().is_null());
  EXPECT_EQ(host_.call("sftp_read_text_file", {{"sftpId", "k"}, {"path", "/etc/hostname"}}).error(),
            "SFTP session not found");
  // Listing has its own text for a missing session, with a hint to reconnect. The other command
  // answers the short form.
  EXPECT_EQ(host_.call("sftp_list_dir", {{"sftpId", "k"}}).error(),
            "SFTP session not found — try reconnecting");
}

TEST_F(TransferSftp, ListingMarksLinksAndFollowsThePathRules) {
  put(remote_ + "/b.txt", "bb");
  fs::create_directories(remote_ + "/Dir");
  fs::create_directory_symlink(remote_ + "/Dir", remote_ + "/link-dir");
  // The target does not exist, so this link cannot be resolved to a type: it must still be listed,
  // as a symlink that is not a folder.
  fs::create_symlink(remote_ + "/missing", remote_ + "/dangling");
  // With -h the links themselves change owner. Without it chown would follow them and fail on the
  // dangling one.
  shell_output(fmt::format("chown -R -h {} '{}'", peer_.user, remote_));

  // The blanks around the path are trimmed, but its trailing slash is kept in the answer. The
  // parent is still the folder above remote_, not remote_ itself.
  const Json snap = call("sftp_list_dir", {{"path", "  " + remote_ + "/  "}}).value();
  EXPECT_EQ(snap["path"], remote_ + "/");
  EXPECT_EQ(snap["parentPath"], home_dir_);
  std::vector<std::string> names;
  for (const Json& e : snap["entries"]) names.push_back(e["name"]);
  // Folders come before files, and a link to a folder sorts with the folders. The dangling link
  // counts as a file.
  EXPECT_EQ(names, (std::vector<std::string>{"Dir", "link-dir", "b.txt", "dangling"}));
  const Json& link = snap["entries"][1];
  EXPECT_EQ(link["isDir"], true);
  EXPECT_EQ(link["isSymlink"], true);
  // Folders carry no size, and this holds for a link to one too; b.txt below reports its 2 bytes.
  EXPECT_TRUE(link["size"].is_null());
  EXPECT_EQ(snap["entries"][1]["path"], remote_ + "/link-dir");
  EXPECT_EQ(snap["entries"][2]["size"], 2);
  EXPECT_EQ(snap["entries"][3]["isSymlink"], true);
  EXPECT_EQ(snap["entries"][3]["isDir"], false);

  const Json root = call("sftp_list_dir", {{"path", "/"}}).value();
  // The root has nothing above it, which is told by null rather than by "/" again.
  EXPECT_TRUE(root["parentPath"].is_null());
  EXPECT_EQ(root["entries"][0]["path"].get<std::string>().rfind("/", 0), 0u);
  EXPECT_EQ(call("sftp_list_dir", {{"path", remote_ + "/nope"}}).error(),
            "failed to list " + remote_ + "/nope: [SFTP(2)] no such file");
}

// "../x", an absolute path or "a/b" as a name would create the entry outside the chosen folder, on
// the server or here: every SFTP command that names a new entry refuses it before any request.
TEST_F(TransferSftp, NamesThatLeaveTheirFolderAreRefused) {
  put(remote_ + "/a.txt", "a");
  put(local_ / "l.txt", "l");
  shell_output(fmt::format("chown -R -h {} '{}'", peer_.user, remote_));
  // An absolute name pointing beside remote_. If a command took it as a path, the entry would
  // appear in the home folder, where the checks after the loop look for it.
  const std::string remote_outside = home_dir_ + "/escaped-" + fs::path(remote_).filename().string();
  const std::string local_outside = (home_.root() / "escaped").string();
  for (const std::string& name : {std::string("../escaped"), local_outside, remote_outside,
                                  std::string("a/b"), std::string(".."), std::string(".")}) {
    SCOPED_TRACE(name);
    const std::string error =
        "invalid name \"" + name + "\": must be a single file or folder name (no \"/\", not \".\" or \"..\")";
    // Everything but the name is valid in these calls, so the error can only come from the name
    // check. Seven commands times six names gives 42 refusals, all with the same text.
    const std::pair<const char*, Json> calls[] = {
        {"sftp_copy_to_local",
         {{"remotePath", remote_ + "/a.txt"}, {"localDestDir", local_.string()}, {"destName", name}}},
        {"sftp_copy_from_local",
         {{"localPath", (local_ / "l.txt").string()}, {"remoteDestDir", remote_}, {"destName", name}}},
        {"sftp_rename_item", {{"path", remote_ + "/a.txt"}, {"newName", name}}},
        {"sftp_create_dir", {{"parentPath", remote_}, {"name", name}}},
        {"sftp_create_file", {{"parentPath", remote_}, {"name", name}}},
        {"transfer_enqueue_sftp_download",
         {{"remotePath", remote_ + "/a.txt"}, {"localDestDir", local_.string()}, {"destName", name}}},
        {"transfer_enqueue_sftp_upload",
         {{"localPath", (local_ / "l.txt").string()}, {"remoteDestDir", remote_}, {"destName", name}}},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(call(cmd, args).error(), error) << cmd;
  }
  // symlink_status does not follow links, so even a dangling link left at one of these places
  // would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local_outside)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.root() / "escaped")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(remote_outside)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_dir_ + "/escaped")));
  EXPECT_EQ(slurp(remote_ + "/a.txt"), "a");
  // Only a.txt is left in remote_, so no refused call made an entry inside the folder either, such
  // as "a" from "a/b".
  EXPECT_EQ(std::distance(fs::directory_iterator(remote_), {}), 1);
}

TEST_F(TransferSftp, ItemCommandsAnswerTheirPathsAndTexts) {
  const std::string f = remote_ + "/note.txt";
  // The blanks around the name are trimmed and the parent's trailing slash is not doubled, so the
  // answer equals f exactly.
  EXPECT_EQ(call("sftp_create_file", {{"parentPath", remote_ + "/"}, {"name", " note.txt "}}).value(), f);
  EXPECT_TRUE(call("sftp_write_text_file", {{"path", f}, {"content", "héllo"}}).ok);
  // An existing name is refused, never truncated.
  EXPECT_TRUE(call("sftp_create_file", {{"parentPath", remote_}, {"name", "note.txt"}})
                  .error()
                  .starts_with("create " + f + ": [SFTP("));
  EXPECT_EQ(call("sftp_read_text_file", {{"path", f}}).value(), "héllo");
  EXPECT_EQ(call("sftp_create_dir", {{"parentPath", remote_}, {"name", "sub"}}).value(), remote_ + "/sub");
  EXPECT_TRUE(call("sftp_create_dir", {{"parentPath", remote_}, {"name", "sub"}})
                  .error()
                  .starts_with("mkdir " + remote_ + "/sub: [SFTP("));
  EXPECT_EQ(call("sftp_rename_item", {{"path", f}, {"newName", "renamed.txt"}}).value(),
            remote_ + "/renamed.txt");
  EXPECT_EQ(call("sftp_rename_item", {{"path", "/"}, {"newName", "x"}}).error(),
            "cannot determine parent of /");
  // The mode travels as a decimal number: 493 = 7*64 + 5*8 + 5, which is 0755.
  EXPECT_TRUE(call("sftp_set_permissions", {{"path", remote_ + "/renamed.txt"}, {"mode", 493}}).ok);
  EXPECT_EQ(testing::mode_of(remote_ + "/renamed.txt"), 0755u);

  // The limit is inclusive: exactly 2 MiB (2097152 bytes) is still read, and the single byte
  // appended below tips it over. The error then shows 2 MB for both size and limit, because the
  // extra byte vanishes in the rounding.
  put(remote_ + "/limit.bin", std::string(2u << 20, 'a'));
  EXPECT_EQ(call("sftp_read_text_file", {{"path", remote_ + "/limit.bin"}}).value().get<std::string>().size(),
            2u << 20);
  shell_output("printf a >> '" + remote_ + "/limit.bin'");
  EXPECT_EQ(call("sftp_read_text_file", {{"path", remote_ + "/limit.bin"}}).error(),
            "File is too large to edit (2 MB). Limit is 2 MB.");
  // The byte 0xff cannot occur in UTF-8, so this file must be refused rather than handed over with
  // altered text.
  put(remote_ + "/bad.txt", "\xff\xfe");
  EXPECT_EQ(call("sftp_read_text_file", {{"path", remote_ + "/bad.txt"}}).error(),
            "read " + remote_ + "/bad.txt: stream did not contain valid UTF-8");
  EXPECT_EQ(call("sftp_read_text_file", {{"path", remote_ + "/none"}}).error(),
            "stat " + remote_ + "/none: [SFTP(2)] no such file");
  // The explicit length 4 keeps the NUL inside the string; without it the path would end at "/a".
  // The name must fail as a whole instead of reaching a shorter path.
  EXPECT_EQ(call("sftp_read_text_file", {{"path", remote_ + std::string("/a\0b", 4)}}).error(),
            "stat " + remote_ + std::string("/a\0b", 4) +
                ": [Session(-34)] provided data contained a nul byte and could not be used as as string");

  // Deleting a link to a folder removes the link only; a folder goes with its content.
  fs::create_directories(remote_ + "/keep");
  put(remote_ + "/keep/k.txt", "k");
  // The link lies inside the folder about to be deleted and points out of it. A delete that
  // followed it would take k.txt along.
  fs::create_directory_symlink(remote_ + "/keep", remote_ + "/sub/to-keep");
  put(remote_ + "/sub/deep/x.txt", "x");
  shell_output(fmt::format("chown -R -h {} '{}'", peer_.user, remote_));
  EXPECT_TRUE(call("sftp_delete_item", {{"path", remote_ + "/sub"}}).ok);
  EXPECT_FALSE(fs::exists(remote_ + "/sub"));
  EXPECT_EQ(slurp(remote_ + "/keep/k.txt"), "k");

  // Folder copies both ways; a remote folder of the same name refuses the upload.
  put(local_ / "tree" / "a.txt", "A");
  put(local_ / "tree" / "in" / "b.txt", "B");
  EXPECT_EQ(
      call("sftp_copy_from_local", {{"localPath", (local_ / "tree").string()}, {"remoteDestDir", remote_}})
          .value(),
      remote_ + "/tree");
  EXPECT_EQ(slurp(remote_ + "/tree/in/b.txt"), "B");
  // The direct copy makes its top folder with mkdir and gives up if it is there. The queued upload
  // differs: it merges into an existing folder, as FolderJobsBothWays checks.
  EXPECT_TRUE(
      call("sftp_copy_from_local", {{"localPath", (local_ / "tree").string()}, {"remoteDestDir", remote_}})
          .error()
          .starts_with("mkdir " + remote_ + "/tree: [SFTP("));
  EXPECT_EQ(call("sftp_copy_to_local",
                 {{"remotePath", remote_ + "/tree"}, {"localDestDir", local_.string()}, {"destName", "back"}})
                .value(),
            (local_ / "back").string());
  EXPECT_EQ(slurp(local_ / "back" / "in" / "b.txt"), "B");
  // A blank destName is not reported as an invalid name. The error is about the remote path, since
  // "/" has no last part that could name the copy.
  EXPECT_EQ(
      call("sftp_copy_to_local", {{"remotePath", "/"}, {"localDestDir", local_.string()}, {"destName", "  "}})
          .error(),
      "invalid remote path");
  // The folder "no" does not exist and the copy does not create it, so opening the local file
  // fails.
  EXPECT_TRUE(call("sftp_copy_to_local",
                   {{"remotePath", remote_ + "/tree/a.txt"}, {"localDestDir", (local_ / "no").string()}})
                  .error()
                  .starts_with("create local file: "));
}

TEST_F(TransferSftp, TwentyMegabyteRoundTripKeepsItsHash) {
  // The fixed seed gives the same 20 MiB on each run, so a failure can be repeated with identical
  // content.
  const std::string bytes = [] {
    std::mt19937_64 rng(20);
    std::string s(20u << 20, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  put(local_ / "blob.bin", bytes);
  const std::string up = enqueue("transfer_enqueue_sftp_upload",
                                 {{"localPath", (local_ / "blob.bin").string()}, {"remoteDestDir", remote_}});
  const Json up_done = wait_final(host_, up);
  EXPECT_EQ(up_done["resultPath"], remote_ + "/blob.bin") << up_done;
  EXPECT_EQ(sha256_of(remote_ + "/blob.bin"), sha256_of(local_ / "blob.bin"));

  const std::string down = enqueue(
      "transfer_enqueue_sftp_download",
      {{"remotePath", remote_ + "/blob.bin"}, {"localDestDir", local_.string()}, {"destName", "again.bin"}});
  EXPECT_EQ(wait_final(host_, down)["resultPath"], (local_ / "again.bin").string());
  EXPECT_EQ(sha256_of(local_ / "again.bin"), sha256_of(local_ / "blob.bin"));
  int last = 0;
  // Copying events without a message are the progress reports. Each must be greater than the one
  // before, starting above 0, and the last must be 100; a repeated percentage fails the test.
  for (const Json& e : job_events(host_, down))
    if (e["status"] == "copying" && e["message"].is_null()) {
      EXPECT_GT(e["progress"].get<int>(), last);
      last = e["progress"];
    }
  EXPECT_EQ(last, 100);
}

TEST_F(TransferSftp, FolderJobsBothWays) {
  put(local_ / "proj" / "a.txt", "a");
  put(local_ / "proj" / "src" / "b.txt", std::string(100000, 'b'));
  // An empty folder has no file that would bring it into being on the other side, so it shows
  // whether the walk creates folders for their own sake.
  fs::create_directories(local_ / "proj" / "empty");
  const std::string up = enqueue("transfer_enqueue_sftp_upload",
                                 {{"localPath", (local_ / "proj").string()}, {"remoteDestDir", remote_}});
  EXPECT_EQ(wait_final(host_, up)["status"], "completed");
  EXPECT_EQ(slurp(remote_ + "/proj/src/b.txt"), std::string(100000, 'b'));
  EXPECT_TRUE(fs::is_directory(remote_ + "/proj/empty"));
  // Uploading again merges into the folder that is there.
  EXPECT_EQ(
      wait_final(host_, enqueue("transfer_enqueue_sftp_upload", {{"localPath", (local_ / "proj").string()},
                                                                 {"remoteDestDir", remote_}}))["status"],
      "completed");

  const std::string down =
      enqueue("transfer_enqueue_sftp_download",
              {{"remotePath", remote_ + "/proj/"}, {"localDestDir", local_.string()}, {"destName", "copy"}});
  EXPECT_EQ(wait_final(host_, down)["status"], "completed");
  EXPECT_EQ(slurp(local_ / "copy" / "a.txt"), "a");
  EXPECT_EQ(slurp(local_ / "copy" / "src" / "b.txt"), std::string(100000, 'b'));
  EXPECT_TRUE(fs::is_directory(local_ / "copy" / "empty"));
  // The missing path does not fail the enqueue, which checks for an accepted job. The error
  // arrives as the message of the job's final event.
  const std::string missing = enqueue("transfer_enqueue_sftp_download",
                                      {{"remotePath", remote_ + "/nope"}, {"localDestDir", local_.string()}});
  EXPECT_EQ(wait_final(host_, missing)["message"],
            "stat " + remote_ + "/nope failed: [SFTP(2)] no such file");
}

// Hundreds of small files in flight at once (more than the walk keeps open, more commits than it
// queues): every one arrives whole, by the queued job and by the direct copy, and back up again.
TEST_F(TransferSftp, ManySmallFilesArriveWholeBothWays) {
  std::mt19937 rng(3);
  std::map<std::string, std::string> files;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < 150; ++i) {
      // Sizes run from 0 to 2999 bytes, so empty files can be among the 450.
      std::string body(rng() % 3000, '\0');
      for (char& c : body) c = static_cast<char>(rng());
      files[fmt::format("d{}/f{:03}.bin", d, i)] = body;
      put(remote_ + "/many/" + fmt::format("d{}/f{:03}.bin", d, i), body);
    }
  shell_output(fmt::format("chown -R {} '{}'", peer_.user, remote_));
  // Returns how many files under root match their expected bytes. It also compares the number of
  // regular files, so a leftover or extra file fails even when all 450 expected ones are right.
  auto same = [&](const fs::path& root) {
    int good = 0;
    for (const auto& [name, body] : files) good += slurp(root / name) == body;
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) count += e.is_regular_file();
    EXPECT_EQ(count, files.size()) << root;
    return good;
  };
  const std::string job = enqueue("transfer_enqueue_sftp_download",
                                  {{"remotePath", remote_ + "/many"}, {"localDestDir", local_.string()}});
  EXPECT_EQ(wait_final(host_, job)["status"], "completed");
  EXPECT_EQ(same(local_ / "many"), static_cast<int>(files.size()));
  EXPECT_TRUE(
      call("sftp_copy_to_local",
           {{"remotePath", remote_ + "/many"}, {"localDestDir", local_.string()}, {"destName", "copy"}})
          .ok);
  EXPECT_EQ(same(local_ / "copy"), static_cast<int>(files.size()));
  // Sends up the tree that the direct copy has just brought down, so a file damaged on either way
  // would show in the comparison with the original bytes.
  EXPECT_TRUE(
      call("sftp_copy_from_local", {{"localPath", (local_ / "copy").string()}, {"remoteDestDir", remote_}})
          .ok);
  EXPECT_EQ(same(remote_ + "/copy"), static_cast<int>(files.size()));
  const std::string up =
      enqueue("transfer_enqueue_sftp_upload",
              {{"localPath", (local_ / "many").string()}, {"remoteDestDir", remote_}, {"destName", "up"}});
  EXPECT_EQ(wait_final(host_, up)["status"], "completed");
  EXPECT_EQ(same(remote_ + "/up"), static_cast<int>(files.size()));
  EXPECT_TRUE(call("sftp_delete_item", {{"path", remote_ + "/many"}}).ok);
  EXPECT_FALSE(fs::exists(remote_ + "/many"));
}

// A local tree deeper than any real one (a loop of bind mounts, a hostile archive) ends both upload
// walks at the depth cap, with at most that many nested remote folders made.
TEST_F(TransferSftp, DeepLocalTreesStopAtTheDepthCap) {
  fs::path deep = local_ / "deep";
  // Five levels more than the cap, with the only file at the very bottom, so the walk has to go
  // past the cap to reach it.
  for (int i = 0; i < util::kMaxWalkDepth + 5; ++i) deep /= "d";
  put(deep / "bottom.txt", "b");
  // Counts how many folders named "d" are nested below p: for p/d/d with nothing deeper it returns
  // 2. p is a copy, so the loop can extend it freely.
  auto nested = [](fs::path p) {
    int n = 0;
    for (p /= "d"; fs::is_directory(p); p /= "d") ++n;
    return n;
  };
  EXPECT_EQ(
      call("sftp_copy_from_local", {{"localPath", (local_ / "deep").string()}, {"remoteDestDir", remote_}})
          .error(),
      util::kWalkTooDeepText);
  // An upper bound rather than an exact depth: the walk may stop with fewer folders made, but
  // never with more than the cap.
  EXPECT_LE(nested(remote_ + "/deep"), util::kMaxWalkDepth);
  const Json job = wait_final(
      host_,
      enqueue("transfer_enqueue_sftp_upload",
              {{"localPath", (local_ / "deep").string()}, {"remoteDestDir", remote_}, {"destName", "job"}}));
  // The queued upload hits the same cap, but reports it in its final event instead of in the
  // command's answer.
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["message"], util::kWalkTooDeepText);
  EXPECT_LE(nested(remote_ + "/job"), util::kMaxWalkDepth);
}

TEST_F(TransferSftp, CancelMidFileLeavesNoTargetOnEitherSide) {
  remote_file(remote_ + "/big.bin", 96u << 20);
  // An older file already holds the target's name. It must keep its content after the cancel, so
  // the download may not write into it before all data is there.
  put(local_ / "big.bin", "old");
  const std::string down = enqueue("transfer_enqueue_sftp_download",
                                   {{"remotePath", remote_ + "/big.bin"}, {"localDestDir", local_.string()}});
  testing::cancel_once_running(host_, down);
  EXPECT_EQ(wait_final(host_, down)["status"], "cancelled");
  EXPECT_EQ(slurp(local_ / "big.bin"), "old");
  // One entry means big.bin alone: the cancelled job has removed its part file too.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1);

  shell_output(fmt::format("head -c {} /dev/urandom > '{}'", 96u << 20, (local_ / "up.bin").string()));
  const std::string up = enqueue("transfer_enqueue_sftp_upload",
                                 {{"localPath", (local_ / "up.bin").string()}, {"remoteDestDir", remote_}});
  testing::cancel_once_running(host_, up);
  EXPECT_EQ(wait_final(host_, up)["status"], "cancelled");
  EXPECT_FALSE(fs::exists(remote_ + "/up.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator(remote_), fs::directory_iterator()), 1);  // big.bin only
}

// A download killed mid-file (SIGKILL) leaves its part file beside the old target; the next
// download into that folder, in another process, removes it, and the old file stays until the
// new one is whole.
TEST_F(TransferSftp, KilledDownloadsPartFileGoesWithTheNextDownload) {
  remote_file(remote_ + "/big.bin", 96u << 20);
  put(local_ / "big.bin", "old");
  // The child's environment is put together before the fork. After a fork in a process with
  // several threads, only async-signal-safe calls are allowed until execve, and allocating memory
  // is not one of them.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ZORVYN_TEST_CHILD_REMOTE=" + remote_ + "/big.bin");
  env.push_back("ZORVYN_TEST_CHILD_DEST=" + local_.string());
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not grow or change from here until the
  // execve.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Runs this same test binary again with just the disabled child test selected. If execve
    // fails, _exit ends the child without running the parent's exit handlers or going on with this
    // test in a second process.
    const char* argv[] = {"transfer_sftp_test", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=TransferSftpChild.DISABLED_DownloadsUntilKilled", nullptr};
    ::execve("/proc/self/exe", const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  // Returns the first entry in local_ that is not big.bin, or nothing. As the folder starts with
  // big.bin alone, such an entry is the download's part file.
  const auto part = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(local_, ec))
      if (e.path().filename() != "big.bin") return e.path();
    return std::nullopt;
  };
  // Polls every 2 ms until the part file holds 4 MiB of the 96, which is enough to prove the
  // download is under way and far from its end. After 120 seconds the loop gives up, and the
  // assertion on part() below decides.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (std::error_code ec; std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (auto p = part(); p && fs::file_size(*p, ec) >= (4u << 20)) break;
  }
  ::kill(child, SIGKILL);
  // Reaps the child, so it is certainly gone and can no longer write when the folder is examined.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(part()) << "the killed download left no part file to find";
  EXPECT_EQ(slurp(local_ / "big.bin"), "old");

  const std::string down = enqueue("transfer_enqueue_sftp_download",
                                   {{"remotePath", remote_ + "/big.bin"}, {"localDestDir", local_.string()}});
  EXPECT_EQ(wait_final(host_, down)["status"], "completed");
  EXPECT_EQ(sha256_of(local_ / "big.bin"), sha256_of(remote_ + "/big.bin"));
  // No entry besides big.bin remains: the killed process's part file is gone, and so is the one
  // this download used.
  EXPECT_EQ(part(), std::nullopt);
}

// The child of the test above: downloads into the folder it is given until it is killed.
TEST(TransferSftpChild, DISABLED_DownloadsUntilKilled) {
  auto peer = testing::ssh_peer();
  ASSERT_TRUE(peer);
  HeadlessHost host;
  // A new process shares no sessions with its parent, so the child has to connect by itself before
  // it can enqueue.
  ASSERT_TRUE(host.call("sftp_connect", {{"sftpId", "child"},
                                         {"host", peer->host},
                                         {"port", peer->port},
                                         {"username", peer->user},
                                         {"securityType", "password"},
                                         {"password", peer->password}})
                  .ok);
  // Both variables come from the parent's envp. The test cannot run without them, which is one
  // reason it is disabled in a normal run.
  ASSERT_TRUE(
      host.call("transfer_enqueue_sftp_download", {{"sftpId", "child"},
                                                   {"remotePath", std::getenv("ZORVYN_TEST_CHILD_REMOTE")},
                                                   {"localDestDir", std::getenv("ZORVYN_TEST_CHILD_DEST")}})
          .ok);
  // The download runs in the background, so the test body has to stay alive for it. Five minutes
  // is longer than the parent's 120 seconds of polling, so the kill comes first.
  std::this_thread::sleep_for(std::chrono::minutes(5));
}

TEST_F(TransferSftp, HundredQueuedJobsOnFourWorkersEachEndOnceWhileTheBrowserLists) {
  std::set<std::string> ids;
  // Each file's text carries its own number, so content that ended up under another job's name
  // would be noticed.
  for (int i = 0; i < 50; ++i) put(local_ / fmt::format("u{}.txt", i), fmt::format("upload {}", i));
  for (int i = 0; i < 50; ++i) put(remote_ + fmt::format("/d{}.txt", i), fmt::format("download {}", i));
  shell_output(fmt::format("chown -R {} '{}'", peer_.user, remote_));
  fs::create_directories(local_ / "down");
  // Uploads and downloads alternate in the queue, so both directions share the one session at the
  // same time. The four workers come from the default of trust() in SetUp.
  for (int i = 0; i < 50; ++i) {
    ids.insert(
        enqueue("transfer_enqueue_sftp_upload",
                {{"localPath", (local_ / fmt::format("u{}.txt", i)).string()}, {"remoteDestDir", remote_}}));
    ids.insert(
        enqueue("transfer_enqueue_sftp_download", {{"remotePath", remote_ + fmt::format("/d{}.txt", i)},
                                                   {"localDestDir", (local_ / "down").string()}}));
  }
  // The browser keeps working on the same session meanwhile.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(call("sftp_list_dir", {{"path", remote_}}).ok);
  const auto finals = wait_final(host_, ids);
  // ids is a set, so 100 results also prove that no two jobs were given the same id. The check is
  // fatal because the loop below looks up each id.
  ASSERT_EQ(finals.size(), 100u);
  for (const std::string& id : ids) {
    // Being completed is not enough: a second final event for the same job would pass the status
    // check, so the events are counted as well.
    EXPECT_EQ(testing::final_event_count(host_, id), 1) << id;
    EXPECT_EQ(finals.at(id)["status"], "completed") << finals.at(id);
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(slurp(remote_ + fmt::format("/u{}.txt", i)), fmt::format("upload {}", i));
    EXPECT_EQ(slurp(local_ / "down" / fmt::format("d{}.txt", i)), fmt::format("download {}", i));
  }
}

}  // namespace
}  // namespace zorvyn::app
