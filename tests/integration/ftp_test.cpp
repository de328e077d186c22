// The FTP browser against two real servers started by tests/peers: pyftpdlib (start-ftp.sh; strict
// RFC 959, ASCII by default, passive replies naming 127.0.0.2 while it listens on 127.0.0.1 only)
// and vsftpd (start-vsftpd.sh; numeric owners in LIST). Every command goes through the dispatcher.
// A missing peer fails the tests.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/headless_host.h"
#include "config/vault_session.h"
#include "unit/test_home.h"
#include "util/remote_limits.h"

namespace zorvyn::app {
namespace {

namespace fs = std::filesystem;

// Connection data for one test server, read from the environment. The name is also the switch
// between the two path layouts: tests compare it with "FTP" to decide how a remote path maps to a
// folder under root.
struct Peer {
  std::string name, host, user, password;
  uint16_t port = 0;
  fs::path root;  // the folder the server serves, on this machine
};

// Reads variables such as ZORVYN_TEST_FTP_HOST. ADD_FAILURE marks the test as failed but lets it
// run on, so each caller has to test the empty result with an ASSERT before using it.
std::optional<Peer> peer_vars(const std::string& kind, const char* script) {
  // getenv returns a pointer into the environment, not into the name passed to it, so the result
  // outlives the temporary string built here.
  auto var = [&](const char* field) { return std::getenv(("ZORVYN_TEST_" + kind + "_" + field).c_str()); };
  const char *h = var("HOST"), *p = var("PORT"), *u = var("USER"), *w = var("PASSWORD"), *r = var("ROOT");
  if (!h || !p || !u || !w || !r) {
    ADD_FAILURE() << "ZORVYN_TEST_" << kind << "_* not set: start tests/peers/" << script
                  << " (scripts/test does)";
    return std::nullopt;
  }
  // The values follow Peer's field order (name, host, user, password, port, root); reordering the
  // struct would silently swap the strings.
  return Peer{kind, h, u, w, static_cast<uint16_t>(std::atoi(p)), r};
}

// Returns lower-case hex, so a failed comparison of multi-megabyte files prints two 64-character
// strings instead of the binary contents.
std::string sha256(std::string_view bytes) {
  // The buffer is sized for OpenSSL's largest digest; EVP_Digest sets len to the length really
  // used, which is 32 bytes for SHA-256.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch rather than an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any existing content. The stream is a temporary that closes at the end of the
// statement, so the bytes are on disk before the next FTP command asks the server for them.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Appends 32 random bits as eight hex digits, for example "work-0a1b2c3d". The generator is seeded
// once per process, which keeps repeated runs apart on servers whose folders outlive a test.
std::string unique(std::string_view stem) {
  static std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}-{:08x}", stem, rng() & 0xffffffffu);
}

// A listening socket on a free loopback port; returns the descriptor and fills `port`.
int listen_loopback(uint16_t& port) {
  // The address starts zeroed and its port stays 0, which makes bind choose a free port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Once listen succeeds, the kernel completes handshakes by itself, up to the backlog. A client
  // can therefore connect before accept is called, which the scripted server and the silent-server
  // test both rely on.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return -1;
  // Reads back the port the kernel chose, since the address passed to bind still says 0.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Replies no real server gives on request: a chosen welcome, chosen answers per command, and a
// LIST whose data connection opens, gets 150 and then stays silent, or gets what `list` writes
// (true when it wrote everything, false when the client hung up first) followed by 226 or 426.
// Serves one control connection, or with `hang_up_on` set, one after another: that command is
// counted and the connection closed instead of an answer (a server that drops mid-operation).
class ScriptedServer {
 public:
  using ListBody = std::function<bool(int data_fd)>;
  // With the defaults, LIST stalls after its 150 reply, commands without a scripted reply get a
  // plain "200 ok" unless they are PASV or LIST, and the server ends after one control connection.
  explicit ScriptedServer(std::string welcome, std::map<std::string, std::string> replies = {},
                          ListBody list = {}, std::string hang_up_on = {})
      : welcome_(std::move(welcome)),
        replies_(std::move(replies)),
        list_(std::move(list)),
        hang_up_on_(std::move(hang_up_on)) {
    // Both listeners are opened before the thread starts, so port() is valid as soon as the
    // constructor returns and a client may connect before the thread reaches accept.
    control_ = listen_loopback(port_);
    data_ = listen_loopback(data_port_);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the sockets down wakes the thread from a blocked accept or read, which then fails or
  // returns 0. The descriptors are closed after the join, because closing them earlier could let
  // their numbers be reused while the thread still works with them.
  ~ScriptedServer() {
    ::shutdown(control_, SHUT_RDWR);
    ::shutdown(data_, SHUT_RDWR);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    for (int fd : {control_, data_, client_, stalled_})
      if (fd >= 0) ::close(fd);
  }
  uint16_t port() const { return port_; }
  // Takes the lock because the server thread updates the map. A verb that was not received counts
  // as 0, and the totals run across all control connections of this server.
  int count(const std::string& verb) {
    std::lock_guard lock(counts_mutex_);
    return counts_[verb];
  }

 private:
  // Adds the line ending FTP requires. A text with its own "\r\n" inside becomes a multi-line
  // reply, as the two-line welcome in ConnectionTestOnOddReplies does.
  void say(std::string_view line) {
    const std::string out = std::string(line) + "\r\n";
    (void)!::write(client_, out.data(), out.size());
  }
  // Without a hang-up command the loop ends after the first connection, so a client that logs in
  // again would get no answer. With one, it goes on until the destructor shuts the listener down.
  void serve() {
    while (serve_one() && !hang_up_on_.empty()) {
    }
  }
  // False when the listener was shut down.
  bool serve_one() {
    // Releases the previous connection's descriptor, which was shut down or left by its client but
    // is still open on this side.
    if (client_ >= 0) ::close(client_);
    client_ = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    say(welcome_);
    // One read may bring half a command or several at once, so bytes gather here and an unfinished
    // line waits for the next read.
    std::string buf;
    char chunk[512];
    for (;;) {
      const ssize_t n = ::read(client_, chunk, sizeof chunk);
      // The client closed the connection, it failed, or the destructor shut it down; true lets
      // serve() decide whether to accept another.
      if (n <= 0) return true;
      buf.append(chunk, static_cast<size_t>(n));
      // The erase sits in the loop's step, so a line is removed once it has been answered, and any
      // further complete line is handled before the next read.
      for (size_t lf; (lf = buf.find('\n')) != std::string::npos; buf.erase(0, lf + 1)) {
        // Takes the text before the first blank or carriage return, and no further than the line's
        // end: "USER u\r\n" gives "USER", "PWD\r\n" gives "PWD", and a line with neither separator
        // ends at its newline.
        const std::string verb = buf.substr(0, std::min(buf.find_first_of(" \r"), lf));
        {
          // Counting comes before the answer or the hang-up, so once the client has seen either,
          // count() already includes the command.
          std::lock_guard lock(counts_mutex_);
          ++counts_[verb];
        }
        if (verb == hang_up_on_) {
          ::shutdown(client_, SHUT_RDWR);
          return true;
        }
        // Scripted replies are looked up first, so a test could replace even PASV and LIST. The
        // built-in PASV reply splits the port into two bytes: 40001 becomes 156,65, because 156 *
        // 256 + 65 = 40001.
        if (auto it = replies_.find(verb); it != replies_.end())
          say(it->second);
        else if (verb == "PASV")
          say(fmt::format("227 Entering Passive Mode (127,0,0,1,{},{})", data_port_ / 256, data_port_ % 256));
        else if (verb == "LIST") {
          // Blocks until the client has opened its data connection, so the 150 reply is sent with
          // that connection in place.
          stalled_ = ::accept4(data_, nullptr, nullptr, SOCK_CLOEXEC);
          say("150 here it comes");
          // Without a list body the data connection stays open with no bytes and no closing reply,
          // which is the stall a client has to time out of; the destructor closes it.
          if (list_) {
            const bool whole = list_(stalled_);
            ::close(stalled_);
            // The descriptor is closed before the final reply because end of file is what marks a
            // listing as complete. Resetting it keeps the destructor from closing the same number
            // a second time.
            stalled_ = -1;
            say(whole ? "226 done" : "426 connection closed; transfer aborted");
          }
        } else
          say("200 ok");
      }
    }
  }
  std::string welcome_;
  std::map<std::string, std::string> replies_;
  ListBody list_;
  std::string hang_up_on_;
  // Guards counts_, which the server thread writes and the test thread reads through count().
  std::mutex counts_mutex_;
  std::map<std::string, int> counts_;
  // A value of -1 stands for no descriptor, and the destructor skips it when closing.
  int control_ = -1, data_ = -1, client_ = -1, stalled_ = -1;
  uint16_t port_ = 0, data_port_ = 0;
  // Declared last and started in the constructor's body, so the other members exist before serve()
  // touches them.
  std::thread thread_;
};

// Each test of this fixture runs once per parameter, "FTP" and "VSFTPD", with its own host, local
// folder and session id, so no session carries over from one test to another.
class Ftp : public ::testing::TestWithParam<std::string> {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so a test does not start
  // with an empty peer. TearDown still runs.
  void SetUp() override {
    auto p = GetParam() == "FTP" ? peer_vars("FTP", "start-ftp.sh") : peer_vars("VSFTPD", "start-vsftpd.sh");
    ASSERT_TRUE(p);
    peer_ = *p;
    local_ = fs::temp_directory_path() / unique("zorvyn-ftp-local");
    fs::create_directories(local_);
    id_ = unique("s");
  }
  // Disconnects without checking the answer, since a test may have disconnected already or never
  // connected. The check for extra answers comes after that last command, so it covers the whole
  // test.
  void TearDown() override {
    host_.call("ftp_disconnect", {{"ftpId", id_}});
    EXPECT_EQ(host_.extra_answers(), 0u);
    // The error_code overload reports a failed removal without throwing, so cleanup cannot hide
    // the test's own result.
    std::error_code ec;
    fs::remove_all(local_, ec);
  }

  // Returns the arguments that ftp_test_connection takes as they are; ftp_connect needs an ftpId
  // added. The password is a parameter so that tests can send a wrong one.
  Json login(std::string_view password) const {
    return {{"host", peer_.host}, {"port", peer_.port}, {"username", peer_.user}, {"password", password}};
  }
  void connect() {
    Json args = login(peer_.password);
    args["ftpId"] = id_;
    auto a = host_.call("ftp_connect", args);
    ASSERT_TRUE(a.ok) << a.error();
  }
  // The session's home as the server names it; every test works in a fresh folder below it.
  std::string make_workdir() {
    // A listing without a path shows the session's current folder, which is its home right after
    // login. Tests remove the folder made here themselves, because TearDown cleans up the local
    // side alone.
    auto home = call("ftp_list_dir", {});
    const std::string base = home.value()["path"];
    auto made = call("ftp_create_dir", {{"parentPath", base}, {"name", unique("work")}});
    EXPECT_TRUE(made.ok) << made.error();
    return made.value().get<std::string>();
  }
  // Adds this test's session id to a copy of the arguments. Tests that need another id, or none,
  // go through host_.call instead.
  Answer call(std::string_view name, Json args) {
    args["ftpId"] = id_;
    return host_.call(name, args);
  }
  // Keyed by name, so the server's order is lost here. The listing also moves the session into the
  // listed folder, which matters to any relative path used afterwards.
  std::map<std::string, Json> entries(const std::string& path) {
    auto listed = call("ftp_list_dir", {{"path", path}});
    EXPECT_TRUE(listed.ok) << listed.error();
    std::map<std::string, Json> out;
    const Json v = listed.value();
    for (const auto& e : v["entries"]) out[e["name"]] = e;
    return out;
  }
  // The server's own folder for a remote path of the session.
  fs::path on_disk(const std::string& remote) const {
    // The first server shows its root as "/", the second shows real paths. With a root of /srv/r,
    // "/work/a" on the first and "/srv/r/work/a" on the second both become "work/a" below the
    // root, hence /srv/r/work/a on disk.
    const std::string home = GetParam() == "FTP" ? "/" : peer_.root.string();
    return peer_.root / fs::path(remote).lexically_relative(home);
  }

  HeadlessHost host_;
  Peer peer_;
  fs::path local_;
  std::string id_;
};

// The steps build on each other: "sub" serves the duplicate check, the upload and the refused
// DELE, and t.txt is renamed to u.txt before it is deleted. Moving a step can break later ones.
TEST_P(Ftp, ItemCommandsExchangeTable) {
  connect();
  const std::string dir = make_workdir();

  // Folder and file creation answer the joined paths; a second create of one name is refused.
  auto sub = call("ftp_create_dir", {{"parentPath", "  " + dir + "/ "}, {"name", " sub "}});
  ASSERT_TRUE(sub.ok) << sub.error();
  // The blanks around both arguments and the slash after the parent are gone from the answer, so
  // the page gets a path it can use as it stands.
  EXPECT_EQ(sub.value(), dir + "/sub");
  auto file = call("ftp_create_file", {{"parentPath", dir}, {"name", "new.txt"}});
  ASSERT_TRUE(file.ok) << file.error();
  EXPECT_EQ(file.value(), dir + "/new.txt");
  // The file needs content before the second create, otherwise a create that truncated it would go
  // unnoticed.
  ASSERT_TRUE(call("ftp_write_text_file", {{"path", dir + "/new.txt"}, {"content", "keep me\n"}}).ok);
  auto again = call("ftp_create_file", {{"parentPath", dir}, {"name", "new.txt"}});
  EXPECT_EQ(again.error(), fmt::format("create new.txt in {} failed: file exists", dir));
  EXPECT_EQ(read_file(on_disk(dir + "/new.txt")), "keep me\n") << "an existing file is never emptied";
  auto dup = call("ftp_create_dir", {{"parentPath", dir}, {"name", "sub"}});
  // The comparison stops after the reply code because the rest of the line is each server's own
  // wording; the other checks on server replies do the same.
  EXPECT_TRUE(dup.error().starts_with("mkdir sub failed: Invalid response: [550]")) << dup.error();

  // Text files: written unchanged, read back, line ends kept even in text.
  const std::string text = "line one\r\nline two\nünïcode\n";
  // The text mixes CRLF, bare LF and non-ASCII letters, so a transfer in ASCII mode that converts
  // line ends would show as a difference.
  ASSERT_TRUE(call("ftp_write_text_file", {{"path", " " + dir + "/t.txt "}, {"content", text}}).ok);
  auto read = call("ftp_read_text_file", {{"path", dir + "/t.txt"}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.value(), text);
  // Written straight to the server's disk, bypassing the client. The byte 0xff cannot occur in
  // UTF-8, so the read has to refuse the file rather than hand over altered text.
  write_file(on_disk(dir + "/bad.txt"), "\xff\xfe bytes");
  EXPECT_EQ(call("ftp_read_text_file", {{"path", dir + "/bad.txt"}}).error(),
            fmt::format("read {}/bad.txt failed: stream did not contain valid UTF-8", dir));
  // 2 << 20 is 2,097,152, so this file is one byte over the limit. The message shows rounded
  // megabytes, which is why size and limit both read 2 MB.
  write_file(on_disk(dir + "/big.txt"), std::string((2u << 20) + 1, 'a'));
  EXPECT_EQ(call("ftp_read_text_file", {{"path", dir + "/big.txt"}}).error(),
            "File is too large to edit (2 MB). Limit is 2 MB.");
  EXPECT_TRUE(call("ftp_read_text_file", {{"path", dir + "/missing.txt"}})
                  .error()
                  .starts_with(fmt::format("stat {}/missing.txt failed: Invalid response: [550]", dir)));

  // Rename within the folder.
  EXPECT_EQ(call("ftp_rename_item", {{"path", dir + "/t.txt"}, {"newName", "   "}}).error(),
            "new name cannot be empty");
  // The new name is a bare name and the answer is the full path, still in the file's old folder.
  auto renamed = call("ftp_rename_item", {{"path", dir + "/t.txt"}, {"newName", "u.txt"}});
  ASSERT_TRUE(renamed.ok) << renamed.error();
  EXPECT_EQ(renamed.value(), dir + "/u.txt");
  EXPECT_TRUE(call("ftp_rename_item", {{"path", dir + "/gone.txt"}, {"newName", "x"}})
                  .error()
                  .starts_with(fmt::format("rename {}/gone.txt failed: Invalid response: [", dir)));

  // Upload and download.
  write_file(local_ / "up.bin", "payload");
  auto up =
      call("ftp_upload_file", {{"localPath", (local_ / "up.bin").string()}, {"remoteDestDir", dir + "/sub"}});
  ASSERT_TRUE(up.ok) << up.error();
  EXPECT_EQ(up.value(), dir + "/sub/up.bin");
  EXPECT_EQ(call("ftp_upload_file", {{"localPath", local_.string()}, {"remoteDestDir", dir}}).error(),
            "only file uploads are supported for FTP");
  // Three rules at once: blanks around the remote path are dropped, a blank destName falls back to
  // the remote file's own name, and the missing local folder "in" is created.
  auto down = call("ftp_download_file", {{"remotePath", " " + dir + "/sub/up.bin "},
                                         {"localDestDir", (local_ / "in").string()},
                                         {"destName", "  "}});
  ASSERT_TRUE(down.ok) << down.error();
  EXPECT_EQ(down.value(), (local_ / "in" / "up.bin").string());
  EXPECT_EQ(read_file(local_ / "in" / "up.bin"), "payload");
  // "/" has no last component to name the local file after. The refusal comes before the local
  // folder is created, which the check on "never" confirms.
  EXPECT_EQ(
      call("ftp_download_file", {{"remotePath", "/"}, {"localDestDir", (local_ / "never").string()}}).error(),
      "invalid remote path");
  EXPECT_FALSE(fs::exists(local_ / "never"));
  // A failed download leaves the local file of that name as it was.
  write_file(local_ / "in" / "keep.bin", "old content");
  // The remote file is missing while destName points at an existing local file, so a download that
  // emptied its target before the server had answered would lose the old content.
  auto missing = call("ftp_download_file", {{"remotePath", dir + "/nope.bin"},
                                            {"localDestDir", (local_ / "in").string()},
                                            {"destName", "keep.bin"}});
  EXPECT_TRUE(missing.error().starts_with("FTP download failed: Invalid response: [550]")) << missing.error();
  EXPECT_EQ(read_file(local_ / "in" / "keep.bin"), "old content");

  // Deletion: a folder path without isDir is a DELE and refused; files and trees go.
  EXPECT_TRUE(call("ftp_delete_item", {{"path", dir + "/sub"}})
                  .error()
                  .starts_with(fmt::format("delete {}/sub failed: Invalid response: [550]", dir)));
  ASSERT_TRUE(call("ftp_delete_item", {{"path", dir + "/u.txt"}, {"isDir", false}}).ok);
  // The folder still holds new.txt, bad.txt, big.txt and sub/up.bin, so removing it needs a real
  // walk: a plain RMD fails on a folder that is not empty.
  auto tree = call("ftp_delete_item", {{"path", dir}, {"isDir", true}});
  ASSERT_TRUE(tree.ok) << tree.error();
  EXPECT_FALSE(fs::exists(on_disk(dir)));
  EXPECT_TRUE(call("ftp_delete_item", {{"path", dir}, {"isDir", true}})
                  .error()
                  .starts_with(fmt::format("cwd {} failed: Invalid response: [550]", dir)));

  // After disconnect the id names nothing; a second disconnect still answers null.
  EXPECT_TRUE(call("ftp_disconnect", {}).ok);
  EXPECT_TRUE(call("ftp_disconnect", {}).ok);
  // A disconnected id is not logged in again by the next command, unlike a session whose
  // connection the server dropped.
  EXPECT_EQ(call("ftp_list_dir", {}).error(), "FTP session not found — try reconnecting");
}

// The content comes to 2,500,007 bytes, that is two blocks of 1,048,576 and a rest of 402,855. The
// fixed seed gives the same bytes on every run, so a failure can be repeated.
TEST_P(Ftp, BinaryFileWithLineEndsAndNulRoundTrips) {
  connect();
  const std::string dir = make_workdir();
  std::string bytes;
  std::mt19937 rng(7);
  // Over two of the download's 1 MiB blocks, the last one partly filled.
  bytes.resize(2'500'000);
  for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
  // The length has to be given because the literal contains NUL bytes; without it the string would
  // end after the first four characters.
  bytes += std::string("\r\n\n\r\0\0\r", 7);
  write_file(local_ / "blob.bin", bytes);

  ASSERT_TRUE(
      call("ftp_upload_file", {{"localPath", (local_ / "blob.bin").string()}, {"remoteDestDir", dir}}).ok);
  // Compares with the server's disk instead of a download, since a conversion on the way up could
  // be undone on the way down and stay hidden.
  EXPECT_EQ(sha256(read_file(on_disk(dir + "/blob.bin"))), sha256(bytes)) << "the upload was rewritten";
  auto down = call("ftp_download_file",
                   {{"remotePath", dir + "/blob.bin"}, {"localDestDir", (local_ / "back").string()}});
  ASSERT_TRUE(down.ok) << down.error();
  EXPECT_EQ(sha256(read_file(local_ / "back" / "blob.bin")), sha256(bytes)) << "the download was rewritten";
  EXPECT_EQ(entries(dir)["blob.bin"]["size"], bytes.size());
  ASSERT_TRUE(call("ftp_delete_item", {{"path", dir}, {"isDir", true}}).ok);
}

// FTP commands end at a line break, so a name holding "\r\n" would reach the server as two
// commands, the second chosen by whoever named the file. The cases cover CRLF, a lone LF, a lone
// CR and NUL.
TEST_P(Ftp, LineBreaksAndNulInNamesAreRefusedBeforeSending) {
  connect();
  const std::string dir = make_workdir();
  const std::string evil = "x\r\nMKD injected";
  EXPECT_EQ(call("ftp_create_dir", {{"parentPath", dir}, {"name", evil}}).error(),
            "invalid path: " + dir + "/" + evil);
  EXPECT_EQ(call("ftp_create_file", {{"parentPath", dir}, {"name", "a\nb"}}).error(),
            "invalid path: " + dir + "/a\nb");
  EXPECT_EQ(call("ftp_delete_item", {{"path", dir + "/" + evil}}).error(),
            "invalid path: " + dir + "/" + evil);
  // The file "a" does not exist, yet the error is about the new name, so the check comes before
  // any RNFR. It quotes the new name alone, not a joined path.
  EXPECT_EQ(call("ftp_rename_item", {{"path", dir + "/a"}, {"newName", evil}}).error(),
            "invalid path: " + evil);
  EXPECT_EQ(call("ftp_write_text_file", {{"path", dir + "/a\rb"}, {"content", ""}}).error(),
            "invalid path: " + dir + "/a\rb");
  // The explicit length of 3 keeps the NUL and the "b" after it; a plain literal would turn into
  // the harmless name "a".
  EXPECT_EQ(call("ftp_read_text_file", {{"path", std::string("a\0b", 3)}}).error(),
            "invalid path: " + std::string("a\0b", 3));
  EXPECT_EQ(call("ftp_download_file", {{"remotePath", dir + "/" + evil}, {"localDestDir", local_.string()}})
                .error(),
            "invalid remote path: " + dir + "/" + evil);
  // The local file must exist, otherwise the upload could fail for that reason and the check on
  // destName would prove nothing.
  write_file(local_ / "ok.txt", "x");
  EXPECT_EQ(call("ftp_upload_file",
                 {{"localPath", (local_ / "ok.txt").string()}, {"remoteDestDir", dir}, {"destName", evil}})
                .error(),
            "invalid remote path: " + evil);
  // Here the second line would be an RMD of the work folder itself.
  EXPECT_EQ(call("ftp_list_dir", {{"path", dir + "\r\nRMD " + dir}}).error(),
            "invalid path: " + dir + "\r\nRMD " + dir);
  // This also shows that the session still works: a stray command would have left an extra reply
  // behind and put later answers out of step.
  EXPECT_TRUE(entries(dir).empty()) << "nothing reached the server";
  ASSERT_TRUE(call("ftp_delete_item", {{"path", dir}, {"isDir", true}}).ok);
}

// A name is one path component: "../x", "/x" or "a/b" would land outside the chosen folder on the
// server or on this machine. Refused before anything is sent or created.
TEST_P(Ftp, NamesThatLeaveTheirFolderAreRefused) {
  connect();
  const std::string dir = make_workdir();
  // The remote file, and the local one below, really exist, so the name is the one thing left to
  // refuse in each call.
  ASSERT_TRUE(call("ftp_write_text_file", {{"path", dir + "/a.txt"}, {"content", "a"}}).ok);
  write_file(local_ / "l.txt", "l");
  // A sibling of the test's own local folder. The first two names in the loop reach it, one
  // through "../" and one as an absolute path.
  const std::string local_outside =
      (local_.parent_path() / (local_.filename().string() + "-escaped")).string();
  // Six names times five commands, each expected to give the same text, so the rule cannot drift
  // apart between uploads, downloads, renames and creations.
  for (const std::string& name :
       {"../" + local_.filename().string() + "-escaped", local_outside, std::string("../escaped"),
        std::string("a/b"), std::string(".."), std::string(".")}) {
    SCOPED_TRACE(name);
    const std::string error =
        "invalid name \"" + name + "\": must be a single file or folder name (no \"/\", not \".\" or \"..\")";
    const std::pair<const char*, Json> calls[] = {
        {"ftp_download_file",
         {{"remotePath", dir + "/a.txt"}, {"localDestDir", local_.string()}, {"destName", name}}},
        {"ftp_upload_file",
         {{"localPath", (local_ / "l.txt").string()}, {"remoteDestDir", dir}, {"destName", name}}},
        {"ftp_rename_item", {{"path", dir + "/a.txt"}, {"newName", name}}},
        {"ftp_create_dir", {{"parentPath", dir}, {"name", name}}},
        {"ftp_create_file", {{"parentPath", dir}, {"name", name}}},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(call(cmd, args).error(), error) << cmd;
  }
  // After the 30 refused calls nothing may have appeared beside the local folder, a.txt must be
  // the one remote entry, and l.txt the one local file.
  EXPECT_FALSE(fs::exists(local_outside));
  EXPECT_EQ(entries(dir).size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), {}), 1);
  ASSERT_TRUE(call("ftp_delete_item", {{"path", dir}, {"isDir", true}}).ok);
}

// The risk is a walk that changes folder while still holding the relative "t": resolved again from
// another folder, it would miss the tree or name a different one.
TEST_P(Ftp, TreeDeletionOfARelativePathDeletesTheNamedFolder) {
  connect();
  const std::string dir = make_workdir();
  ASSERT_TRUE(call("ftp_create_dir", {{"parentPath", dir}, {"name", "t"}}).ok);
  ASSERT_TRUE(call("ftp_create_dir", {{"parentPath", dir + "/t"}, {"name", "sub"}}).ok);
  ASSERT_TRUE(call("ftp_write_text_file", {{"path", dir + "/t/sub/f.txt"}, {"content", "f"}}).ok);
  ASSERT_TRUE(call("ftp_write_text_file", {{"path", dir + "/t/g.txt"}, {"content", "g"}}).ok);
  // A link inside the tree to a folder outside it: the link goes, its target stays.
  ASSERT_TRUE(call("ftp_create_dir", {{"parentPath", dir}, {"name", "target"}}).ok);
  ASSERT_TRUE(call("ftp_write_text_file", {{"path", dir + "/target/keep.txt"}, {"content", "k"}}).ok);
  // The link is made on the server's disk, as RFC 959 has no command for it. A walk that took it
  // for a folder would enter it and delete keep.txt.
  fs::create_directory_symlink(on_disk(dir + "/target"), on_disk(dir + "/t/link"));

  // The listing leaves the session in `dir`; "t" is relative to it.
  ASSERT_EQ(entries(dir).size(), 2u);
  auto gone = call("ftp_delete_item", {{"path", "t"}, {"isDir", true}});
  ASSERT_TRUE(gone.ok) << gone.error();
  // Listed by absolute path, so the result does not depend on where the deletion left the session.
  const auto left = entries(dir);
  EXPECT_EQ(left.count("t"), 0u);
  EXPECT_TRUE(fs::exists(on_disk(dir + "/target/keep.txt")));
  ASSERT_TRUE(call("ftp_delete_item", {{"path", dir}, {"isDir", true}}).ok);
}

// The two commands report a refused login differently: ftp_connect fails, while
// ftp_test_connection succeeds as a command and answers ok=false with a message.
TEST_P(Ftp, LoginFailuresAndConnectionTest) {
  auto wrong = login("not-the-password");
  wrong["ftpId"] = id_;
  auto refused = host_.call("ftp_connect", wrong);
  EXPECT_TRUE(refused.error().starts_with("FTP login failed: Invalid response: [530]")) << refused.error();
  // The error text is passed on to the page, so it must not repeat the password that was sent.
  EXPECT_EQ(refused.error().find("not-the-password"), std::string::npos);
  EXPECT_EQ(call("ftp_list_dir", {}).error(), "FTP session not found — try reconnecting");

  auto bad = host_.call("ftp_test_connection", login("not-the-password"));
  ASSERT_TRUE(bad.ok) << bad.error();
  EXPECT_EQ(bad.value()["ok"], false);
  EXPECT_TRUE(bad.value()["message"].get<std::string>().starts_with("Login failed: Invalid response: [530]"));

  auto good = host_.call("ftp_test_connection", login(peer_.password));
  ASSERT_TRUE(good.ok) << good.error();
  const std::string home = GetParam() == "FTP" ? "/" : peer_.root.string();
  // Comparing the dumped text covers the whole object, so an added or missing field fails as well.
  EXPECT_EQ(good.value().dump(),
            Json({{"ok", true}, {"message", "Connected — home directory: " + home}}).dump());

  // Ids are compared byte for byte.
  connect();
  // The real id with one letter added must not match, which rules out a lookup by prefix.
  auto upper = host_.call("ftp_list_dir", {{"ftpId", id_ + "X"}});
  EXPECT_EQ(upper.error(), "FTP session not found — try reconnecting");
}

// The arguments carry a wrong password next to the vault id, so a successful login can come from
// the stored entry alone.
TEST_P(Ftp, VaultSecretReplacesThePassword) {
  testing::TestHome home;
  config::set_current_vault_password(config::default_vault_password());
  ASSERT_TRUE(
      config::vault_set_entries(config::ZorvynConfig::make_default(), {{"ftp-pw", "ftp", peer_.password}}));

  Json args = login("not-the-password");
  args["vaultId"] = "ftp-pw";
  auto tested = host_.call("ftp_test_connection", args);
  ASSERT_TRUE(tested.ok) << tested.error();
  EXPECT_EQ(tested.value()["ok"], true) << tested.value().dump();
  args["ftpId"] = id_;
  auto connected = host_.call("ftp_connect", args);
  EXPECT_TRUE(connected.ok) << connected.error();

  // A missing entry is the lookup's own text, before any connection (port 1 would be refused).
  Json missing = {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"vaultId", "nope"}};
  EXPECT_EQ(host_.call("ftp_test_connection", missing).error(), "vault entry not found");
  missing["ftpId"] = id_;
  EXPECT_EQ(host_.call("ftp_connect", missing).error(), "vault entry not found");
  // Both attempts used the same id: the successful login stays usable because the failing one
  // stopped at the vault lookup.
  EXPECT_TRUE(call("ftp_list_dir", {}).ok) << "a failed connect leaves the earlier session in place";
}

// The parameter doubles as the test name's suffix, as in
// Servers/Ftp.VaultSecretReplacesThePassword/VSFTPD, so it has to stay within the letters, digits
// and underscores GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Servers, Ftp, ::testing::Values("FTP", "VSFTPD"),
                         [](const auto& info) { return info.param; });

// Both servers' listings of the same tree give the same entries.
TEST(FtpServers, ListingsOfBothServersAgree) {
  auto a = peer_vars("FTP", "start-ftp.sh");
  auto b = peer_vars("VSFTPD", "start-vsftpd.sh");
  ASSERT_TRUE(a && b);
  HeadlessHost host;
  std::vector<std::vector<Json>> listings;
  // Builds the same tree on each server and keeps its rows with the parts that must differ
  // removed, so that the two lists can be compared as text.
  for (const Peer& p : {*a, *b}) {
    const std::string id = unique("both");
    auto c = host.call(
        "ftp_connect",
        {{"ftpId", id}, {"host", p.host}, {"port", p.port}, {"username", p.user}, {"password", p.password}});
    ASSERT_TRUE(c.ok) << c.error();
    const std::string home = host.call("ftp_list_dir", {{"ftpId", id}}).value()["path"];
    const std::string dir =
        host.call("ftp_create_dir", {{"ftpId", id}, {"parentPath", home}, {"name", unique("agree")}}).value();
    for (const char* name : {"Zeta", "alpha", "Beta dir"})
      ASSERT_TRUE(host.call("ftp_create_dir", {{"ftpId", id}, {"parentPath", dir}, {"name", name}}).ok);
    for (auto [name, content] : {std::pair{"b.txt", "bb"}, {"A.txt", "a"}, {"with space.bin", "12345"}})
      ASSERT_TRUE(
          host.call("ftp_write_text_file", {{"ftpId", id}, {"path", dir + "/" + name}, {"content", content}})
              .ok);
    // The leading "/" has to go first: joining a root with an absolute path yields the absolute
    // path alone and would drop the root.
    const fs::path disk = p.name == "FTP" ? p.root / fs::path(dir).relative_path() : fs::path(dir);
    // A relative target resolves on both servers whatever their root is, and makes the link's size
    // the five characters of "b.txt".
    fs::create_symlink("b.txt", disk / "link");

    auto listed = host.call("ftp_list_dir", {{"ftpId", id}, {"path", dir}});
    ASSERT_TRUE(listed.ok) << listed.error();
    std::vector<Json> rows;
    const Json v = listed.value();
    for (auto e : v["entries"]) {
      // The two trees are created at different moments, so the time is checked for its type and
      // then taken out of the comparison.
      EXPECT_TRUE(e["modifiedMs"].is_number()) << e.dump();
      e.erase("modifiedMs");
      // Cuts off the randomly named work folder: "/agree-0a1b2c3d/Zeta" becomes "/Zeta".
      e["path"] = e["path"].get<std::string>().substr(dir.size());
      rows.push_back(e);
    }
    listings.push_back(rows);
    ASSERT_TRUE(host.call("ftp_delete_item", {{"ftpId", id}, {"path", dir}, {"isDir", true}}).ok);
    host.call("ftp_disconnect", {{"ftpId", id}});
  }
  EXPECT_EQ(Json(listings[0]).dump(), Json(listings[1]).dump());
  // Three folders, three files and the link. The expected order is alpha, Beta dir, Zeta, A.txt,
  // b.txt, link, with space.bin, so the link sorts among the files, at index 5.
  ASSERT_EQ(listings[0].size(), 7u);
  EXPECT_EQ(listings[0][0]["name"], "alpha");  // folders first, then case-folded names
  EXPECT_EQ(listings[0][3]["name"], "A.txt");
  EXPECT_EQ(listings[0][5]["isSymlink"], true);
  EXPECT_EQ(listings[0][5]["size"], 5);  // the link's own size: its target's name
}

// vsftpd lists names as the bytes on its disk (pyftpdlib rewrites them itself): one that is not
// UTF-8 reaches the page with U+FFFD instead of failing the whole listing.
TEST(FtpServers, ANameThatIsNotUtf8StillLists) {
  auto p = peer_vars("VSFTPD", "start-vsftpd.sh");
  ASSERT_TRUE(p);
  HeadlessHost host;
  const std::string id = unique("latin1");
  auto c = host.call("ftp_connect", {{"ftpId", id},
                                     {"host", p->host},
                                     {"port", p->port},
                                     {"username", p->user},
                                     {"password", p->password}});
  ASSERT_TRUE(c.ok) << c.error();
  const std::string home = host.call("ftp_list_dir", {{"ftpId", id}}).value()["path"];
  const std::string dir =
      host.call("ftp_create_dir", {{"ftpId", id}, {"parentPath", home}, {"name", unique("latin1")}}).value();
  // Written on disk because command arguments travel as JSON, whose strings must be UTF-8. That
  // works with the remote path unchanged, since this server shows real paths.
  write_file(fs::path(dir) / "caf\xE9.txt", "x");  // Latin-1, as older servers' files often are
  write_file(fs::path(dir) / "plain.txt", "y");
  auto listed = host.call("ftp_list_dir", {{"ftpId", id}, {"path", dir}});
  ASSERT_TRUE(listed.ok) << listed.error();
  const Json v = listed.value();
  std::set<std::string> names;
  for (const auto& e : v["entries"]) names.insert(e["name"].get<std::string>());
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, but "." cannot continue it, so that single
  // byte becomes one U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(names, (std::set<std::string>{"caf\xEF\xBF\xBD.txt", "plain.txt"}));
  // The deletion has to send the name's original bytes; the text with U+FFFD names no file on the
  // server, and the folder could not be emptied.
  EXPECT_TRUE(host.call("ftp_delete_item", {{"ftpId", id}, {"path", dir}, {"isDir", true}}).ok);
  host.call("ftp_disconnect", {{"ftpId", id}});
}

// A large listing and a server that never greets.
TEST(FtpServers, LargeListingAndSilentServer) {
  auto p = peer_vars("FTP", "start-ftp.sh");
  ASSERT_TRUE(p);
  HeadlessHost host;
  const std::string name = unique("many");
  // The files are made directly under the server's root, which spares 5,000 commands; the client
  // sees the folder as "/" plus its name.
  fs::create_directories(p->root / name);
  for (int i = 0; i < 5000; ++i) std::ofstream(p->root / name / fmt::format("file-{:05}.txt", i));
  const std::string id = unique("big");
  ASSERT_TRUE(host.call("ftp_connect", {{"ftpId", id},
                                        {"host", p->host},
                                        {"port", p->port},
                                        {"username", p->user},
                                        {"password", p->password}})
                  .ok);
  auto listed = host.call("ftp_list_dir", {{"ftpId", id}, {"path", "/" + name}});
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_EQ(listed.value()["entries"].size(), 5000u);
  // The parent of a first-level folder is "/" itself, not an empty string.
  EXPECT_EQ(listed.value()["parentPath"], "/");
  host.call("ftp_disconnect", {{"ftpId", id}});
  fs::remove_all(p->root / name);

  // A listener that accepts (the kernel completes the handshake) but never speaks.
  uint16_t silent_port = 0;
  // Nothing calls accept on this socket. The connection still succeeds, so what runs out is the
  // wait for the welcome and not the connect.
  const int fd = listen_loopback(silent_port);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  auto silent =
      host.call("ftp_test_connection", {{"host", "127.0.0.1"}, {"port", silent_port}, {"username", "u"}});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_TRUE(silent.ok) << silent.error();
  EXPECT_EQ(silent.value()["ok"], false);
  EXPECT_EQ(silent.value()["message"],
            "FTP handshake failed: Connection error: Connection timed out (os error 110)");
  EXPECT_LT(took, std::chrono::seconds(15));

  // The .invalid domain is reserved and does not resolve. A failed lookup is an error of the
  // command, whereas the refused connection below is a normal answer with a message.
  EXPECT_EQ(
      host.call("ftp_test_connection", {{"host", "nonexistent.invalid"}, {"port", 21}, {"username", "u"}})
          .error(),
      "could not resolve nonexistent.invalid:21");
  // Relies on nothing listening on port 1 of the loopback address. The connection test and
  // ftp_connect word the same failure with a different first letter, and both texts are fixed
  // here.
  auto closed = host.call("ftp_test_connection", {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}});
  EXPECT_EQ(closed.value()["message"], "Failed to connect to 127.0.0.1:1: Connection refused (os error 111)");
  EXPECT_EQ(host.call("ftp_connect", {{"ftpId", "x"}, {"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}})
                .error(),
            "failed to connect to 127.0.0.1:1: Connection refused (os error 111)");
}

// vsftpd's idle time-out ends the control connection ("421 Timeout."); each kind of command
// after it logs in again with the session's settings and runs instead of failing until the tab
// is closed.
TEST(FtpServers, CommandsAfterTheServersIdleTimeOutLogInAgain) {
  auto p = peer_vars("VSFTPD", "start-vsftpd.sh");
  ASSERT_TRUE(p);
  // A second port of the same server with a short idle limit; user, password and root are those of
  // the normal peer.
  const char* idle_port = std::getenv("ZORVYN_TEST_VSFTPD_IDLE_PORT");
  ASSERT_NE(idle_port, nullptr) << "ZORVYN_TEST_VSFTPD_IDLE_PORT not set: start tests/peers/start-vsftpd.sh";
  HeadlessHost host;
  const std::string id = unique("idle");
  ASSERT_TRUE(host.call("ftp_connect", {{"ftpId", id},
                                        {"host", p->host},
                                        {"port", std::atoi(idle_port)},
                                        {"username", p->user},
                                        {"password", p->password}})
                  .ok);
  const std::string home = host.call("ftp_list_dir", {{"ftpId", id}}).value()["path"];
  const fs::path local = fs::temp_directory_path() / unique("zorvyn-ftp-idle");
  write_file(local, "after the idle time-out");
  const std::string name = local.filename().string();
  // The order matters: the upload creates the file that the read and the delete use. Each step is
  // a different kind of command meeting a connection the server has already ended.
  const std::pair<const char*, Json> steps[] = {
      {"ftp_list_dir", {{"path", home}}},
      {"ftp_upload_file", {{"localPath", local.string()}, {"remoteDestDir", home}}},
      {"ftp_read_text_file", {{"path", home + "/" + name}}},
      {"ftp_delete_item", {{"path", home + "/" + name}}},
  };
  // The wait comes before every step, because the previous step's new login restarted the idle
  // clock. The pair is copied so that the session id can be added to its arguments.
  for (auto [command, args] : steps) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past the server's 2 s
    args["ftpId"] = id;
    const Answer a = host.call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.error();
    if (std::string_view(command) == "ftp_read_text_file") {
      EXPECT_EQ(a.value(), "after the idle time-out");
    }
  }
  // Looks at the server's disk: the delete really ran after its new login and did not merely
  // answer success.
  EXPECT_FALSE(fs::exists(p->root / name));
  fs::remove(local);
  host.call("ftp_disconnect", {{"ftpId", id}});
}

// The server took RNFR, then dropped the connection at RNTO: the rename may have happened, so it is
// reported as failed, not run again from RNFR on a new login.
TEST(FtpServers, ADropAfterTheFirstReplyIsNotRunAgain) {
  // USER is answered with 230, so no password is needed. Because a hang-up command is set, the
  // server accepts further logins, and a client that started the rename over would succeed in
  // connecting and be caught by the counts.
  ScriptedServer server("220 dropping", {{"USER", "230 in"}, {"PWD", "257 \"/\""}, {"RNFR", "350 ready"}}, {},
                        "RNTO");
  HeadlessHost host;
  ASSERT_TRUE(
      host.call("ftp_connect",
                {{"ftpId", "drop"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"username", "u"}})
          .ok);
  auto renamed = host.call("ftp_rename_item", {{"ftpId", "drop"}, {"path", "/a.txt"}, {"newName", "b.txt"}});
  EXPECT_FALSE(renamed.ok);
  // The counts cover all connections, so a repeated rename would show as 2 here.
  EXPECT_EQ(server.count("RNFR"), 1);
  EXPECT_EQ(server.count("RNTO"), 1);
  host.call("ftp_disconnect", {{"ftpId", "drop"}});
}

TEST(FtpServers, StalledDataConnectionEndsWithATimeOut) {
  // No list body is given, so LIST gets its 150 and then neither data nor a closing reply. The
  // client's own time limit is what ends the wait.
  ScriptedServer server("220 stalling", {{"USER", "230 in"}, {"PWD", "257 \"/\""}});
  HeadlessHost host;
  ASSERT_TRUE(
      host.call("ftp_connect",
                {{"ftpId", "stall"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"username", "u"}})
          .ok);
  const auto start = std::chrono::steady_clock::now();
  auto listed = host.call("ftp_list_dir", {{"ftpId", "stall"}, {"path", "/"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(
      listed.error().starts_with("failed to list /: Connection error: Connection timed out (os error 110)"))
      << listed.error();
  EXPECT_LT(took, std::chrono::seconds(75));
  host.call("ftp_disconnect", {{"ftpId", "stall"}});
}

TEST(FtpServers, ConnectionTestOnOddReplies) {
  HeadlessHost host;
  const auto args = [](uint16_t port) {
    return Json{{"host", "127.0.0.1"}, {"port", port}, {"username", "u"}, {"password", "p"}};
  };
  {
    ScriptedServer busy("421 too many users");
    auto r = host.call("ftp_test_connection", args(busy.port()));
    // A server that turns the client away in its welcome counts as a result of the test, not as a
    // failed command, and its reply text is passed on.
    EXPECT_EQ(
        r.value().dump(),
        Json({{"ok", false}, {"message", "FTP handshake failed: Invalid response: [421] too many users"}})
            .dump());
  }
  {
    ScriptedServer busy("421 too many users");
    Json a = args(busy.port());
    a["ftpId"] = "busy";
    EXPECT_EQ(host.call("ftp_connect", a).error(),
              "FTP handshake failed: Invalid response: [421] too many users");
    EXPECT_EQ(host.call("ftp_list_dir", {{"ftpId", "busy"}}).error(),
              "FTP session not found — try reconnecting");
  }
  {
    // USER answered 230 at once (no PASS), PWD without quotes, QUIT not answered 221.
    ScriptedServer odd(
        "220-multi\r\n220 line welcome",
        {{"USER", "230 welcome"}, {"PASS", "530 not asked"}, {"PWD", "257 no quotes"}, {"QUIT", "500 what"}});
    // Each scripted oddity has its effect here: a PASS sent after the 230 would meet the 530 and
    // fail the login, the path without quotes falls back to "/", and the strange QUIT reply does
    // not spoil the result.
    auto r = host.call("ftp_test_connection", args(odd.port()));
    EXPECT_EQ(r.value().dump(), Json({{"ok", true}, {"message", "Connected — home directory: /"}}).dump());
  }
}

// Sends `unit` again and again until the client hangs up or `limit` bytes went out (the server
// stops by itself either way). True when the limit was reached.
bool stream_repeated(int fd, std::string_view unit, size_t limit) {
  // The limit is tested before each send, so the last unit may go past it. A limit equal to the
  // unit's size sends the unit once, which the folder-chain test uses.
  for (size_t sent = 0; sent < limit;) {
    // MSG_NOSIGNAL turns a client that hung up into an error return; without it SIGPIPE would end
    // the whole test process.
    const ssize_t n = ::send(fd, unit.data(), unit.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Peak and current resident memory of this process, in KiB.
std::pair<long, long> memory_kib() {
  std::ifstream in("/proc/self/status");
  long peak = 0, now = 0;
  for (std::string line; std::getline(in, line);) {
    // "VmHWM:" and "VmRSS:" are six characters each; stol skips the blanks after them and stops at
    // the unit. A line that is missing leaves its value at 0.
    if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    if (line.starts_with("VmRSS:")) now = std::stol(line.substr(6));
  }
  return {peak, now};
}

// A hostile server streaming a listing without end (the one that once took 9 GB and the process):
// the caps break the transfer off with their error, memory stays bounded, the session goes on.
TEST(FtpServers, EndlessListingIsCutOffAtTheCaps) {
  constexpr size_t kServerLimit = 1u << 30;  // what an uncapped client would swallow
  const std::string expected = std::string("failed to list /: ") + util::kListingTooLargeText;
  // Each case reaches a different cap. An "entries" line is 35 bytes, so 200,000 of them are
  // 7,000,000 bytes, well below 64 MiB. The "bytes" case has no newline, so the number of lines
  // cannot stop it.
  struct Case {
    const char* name;
    std::string unit;
  } cases[] = {
      {"entries", "-rw-r--r-- 1 u g 1 Jan 01 00:00 f\r\n"},  // 200,000 lines come first
      {"bytes", std::string(8192, 'x')},                     // one line that never ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server("220 endless", {{"USER", "230 in"}, {"PWD", "257 \"/\""}},
                          [&](int fd) { return stream_repeated(fd, c.unit, kServerLimit); });
    HeadlessHost host;
    ASSERT_TRUE(
        host.call("ftp_connect",
                  {{"ftpId", "hostile"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"username", "u"}})
            .ok);
    // The peak covers the whole life of the process and never falls, so an earlier test may
    // already have raised it. That is why the check below takes the resident size as its starting
    // point.
    const auto [peak_before, rss_before] = memory_kib();
    const auto start = std::chrono::steady_clock::now();
    auto listed = host.call("ftp_list_dir", {{"ftpId", "hostile"}, {"path", "/"}});
    // The client hangs up the data connection, so the stream stops early and the server says 426.
    // As this server takes a single control connection, the second listing below has to work on
    // the same login.
    EXPECT_EQ(listed.error(), expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const auto [peak_after, rss_after] = memory_kib();
    // The caps hold the listing to 64 MiB; without them the client keeps 1 GiB of text and more.
    std::fprintf(stderr, "[ftp-hostile] %s: peak %ld -> %ld KiB, resident %ld -> %ld KiB\n", c.name,
                 peak_before, peak_after, rss_before, rss_after);
    // The values are in KiB, so the bound is 512 MiB: far above the 64 MiB cap plus overhead, and
    // well below the 1 GiB the server is ready to send. An earlier high peak can make the growth
    // look larger, not smaller.
    EXPECT_LT(peak_after - rss_before, 512 * 1024)
        << "peak grew from " << peak_before << " to " << peak_after << " KiB";
    // The session survives and answers the next request (the same server, the same cut).
    EXPECT_EQ(host.call("ftp_list_dir", {{"ftpId", "hostile"}, {"path", "/"}}).error(), expected);
    host.call("ftp_disconnect", {{"ftpId", "hostile"}});
  }
}

// Every folder holds more folders: a tree deletion stops at the depth cap, or, when each level is
// wide, once the folders waiting on the walk reach the listing cap; neither blows the stack.
TEST(FtpServers, EndlessFolderChainStopsTheTreeWalk) {
  // The server answers every LIST with the same folders, whatever folder the client has entered,
  // so the tree has no bottom and the walk has to stop itself.
  struct Case {
    const char* name;
    int width;
    std::string error;
  } cases[] = {
      {"deep", 1, util::kWalkTooDeepText},
      {"deep and wide", 1500, std::string("list /d failed: ") + util::kListingTooLargeText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string level;
    // The first folder is "d", the others "d1" to "d1499". At width 1 nothing piles up and depth
    // alone grows; at 1,500 each level entered leaves 1,499 folders waiting, so 100 levels leave
    // 149,900.
    for (int i = 0; i < c.width; ++i)
      level += fmt::format("drwxr-xr-x 1 u g 0 Jan 01 00:00 d{}\r\n", i ? std::to_string(i) : "");
    // With the limit equal to the block's size each LIST sends the block once and ends with 226,
    // so every single listing is ordinary and it is their sum that has to be stopped.
    ScriptedServer server("220 deep", {{"USER", "230 in"}, {"PWD", "257 \"/\""}},
                          [&](int fd) { return stream_repeated(fd, level, level.size()); });
    HeadlessHost host;
    ASSERT_TRUE(
        host.call("ftp_connect",
                  {{"ftpId", "deep"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"username", "u"}})
            .ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.call("ftp_delete_item", {{"ftpId", "deep"}, {"path", "/top"}, {"isDir", true}}).error(),
              c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    host.call("ftp_disconnect", {{"ftpId", "deep"}});
  }
}

}  // namespace
}  // namespace zorvyn::app
