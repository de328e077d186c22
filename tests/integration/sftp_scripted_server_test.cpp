// SFTP against servers a stock OpenSSH never is: an sshd of the test's own whose "sftp" subsystem
// is tests/peers/scripted_sftp.py. It lists entries without permissions (beside the real file
// system), and serves an endless listing and an endless folder chain. The listing must answer what
// the file system says under the listing rules, with a stat only where the listed attributes leave
// a question; the hostile folders must end in their errors with bounded memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "integration/ssh_peer.h"
#include "transfer/dir_entry.h"
#include "unit/test_home.h"
#include "unit/transfer_fixture.h"
#include "util/remote_limits.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps freed memory aside (256 MiB by default), which counts as resident;
// a small quarantine keeps this program's peak about what it holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }
#endif

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;
using testing::shell_output;

// Peak resident memory of this process (kB), from /proc.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in the address sanitizer's quarantine (up to 256 MiB) before reuse, so the peak
// holds some of what was already let go: 293 MiB against a bound of 288 was seen on two cores. An
// uncapped listing would not end at all.
constexpr long kSanitizerQuarantineMib = 64;
#else
constexpr long kSanitizerQuarantineMib = 0;
#endif

std::size_t nested_folders(const fs::path& top) {
  std::size_t depth = 0;
  for (fs::path p = top; fs::is_directory(p / "d"); p /= "d") ++depth;
  return depth;
}

class ScriptedSftp : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = home_.root() / "requests.log";
    sshd_.emplace(home_.root() / "peer", fmt::format("/usr/bin/python3 {}/tests/peers/scripted_sftp.py {}",
                                                     ZORVYN_SOURCE_DIR, log_.string()));
    peer_ = sshd_->peer();
    ASSERT_NE(peer_.port, 0);
    // The subsystem runs as the test user: its log and the listed folder must be open to it.
    fs::permissions(home_.root(), fs::perms::all);
    std::ofstream(log_).close();
    fs::permissions(log_, fs::perms::all);
    config::ZorvynConfig cfg;
    cfg.knownHosts.push_back({peer_.host, peer_.port, testing::keygen_fingerprint(peer_.host_key_pub)});
    ASSERT_TRUE(config::save_config(cfg).has_value());
    const Answer a = host_.call("sftp_connect", {{"sftpId", "s"},
                                                 {"host", peer_.host},
                                                 {"port", peer_.port},
                                                 {"username", peer_.user},
                                                 {"securityType", "key"},
                                                 {"keyValue", testing::slurp(peer_.key)}});
    ASSERT_TRUE(a.ok) << a.body;
  }
  Answer call(const std::string& cmd, Json args,
              std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    args["sftpId"] = "s";
    return host_.call(cmd, args, timeout);
  }
  std::vector<std::string> stat_requests() {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  testing::TestHome home_;
  fs::path log_;
  std::optional<testing::OwnSshd> sshd_;
  testing::SshPeer peer_;
  HeadlessHost host_;
};

// What the listing rules make of an entry, from the file system itself: the listed attributes are
// the lstat's (without permissions for "noperm" names), a link's folder-ness is its target's.
Json expected_entry(const fs::path& folder, const std::string& name) {
  struct stat own {
  }, target{};
  ::lstat((folder / name).c_str(), &own);
  const bool has_target = ::stat((folder / name).c_str(), &target) == 0;
  const bool listed_perms = !name.starts_with("noperm");
  const bool is_dir = (listed_perms && S_ISDIR(own.st_mode)) || (has_target && S_ISDIR(target.st_mode));
  Json e = Json::object();
  e["name"] = name;
  e["path"] = (folder / name).string();
  e["isDir"] = is_dir;
  e["isSymlink"] = S_ISLNK(own.st_mode);
  e["size"] = is_dir ? Json() : Json(static_cast<uint64_t>(own.st_size));
  e["modifiedMs"] = static_cast<uint64_t>(own.st_mtime) * 1000;
  e["permissions"] = listed_perms ? Json(transfer::permission_text(own.st_mode)) : Json();
  return e;
}

TEST_F(ScriptedSftp, ListingStatsOnlyLinksAndEntriesWithoutPermissions) {
  const std::string user_home =
      shell_output(fmt::format("getent passwd {} | cut -d: -f6 | tr -d '\\n'", peer_.user));
  const fs::path dir = fs::path(user_home) / fmt::format("t-listing-{:08x}", std::random_device{}());
  fs::create_directories(dir / "Dir");
  fs::create_directories(dir / "noperm-dir");
  testing::put(dir / "file.txt", "hello");
  testing::put(dir / "noperm-file", "1234567");
  for (auto [target, link] :
       {std::pair{"file.txt", "link-file"}, std::pair{"Dir", "link-dir"}, std::pair{"missing", "dangling"},
        std::pair{"Dir", "noperm-link-dir"}, std::pair{"missing", "noperm-dangling"}})
    fs::create_symlink(target, dir / link);
  shell_output(fmt::format("chown -R -h {} '{}'", peer_.user, dir.string()));
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{dir};

  std::vector<transfer::TransferDirEntry> sorted;
  Json expected = Json::array();
  {
    std::vector<Json> rows;
    for (const auto& e : fs::directory_iterator(dir))
      rows.push_back(expected_entry(dir, e.path().filename()));
    // Folders first, then by name (all lower case here).
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
      if (a["isDir"] != b["isDir"]) return a["isDir"].get<bool>();
      return a["name"].get<std::string>() < b["name"].get<std::string>();
    });
    for (Json& r : rows) expected.push_back(std::move(r));
  }
  const Answer a = call("sftp_list_dir", {{"path", dir.string()}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.value()["entries"], expected);

  // Only where the listed attributes leave a question: the target of each listed link, and both
  // views of each entry listed without permissions.
  std::multiset<std::string> asked;
  for (const std::string& line : stat_requests())
    asked.insert(line.substr(0, line.find(' ') + 1) + fs::path(line).filename().string());
  const std::multiset<std::string> needed{
      "STAT link-file",       "STAT link-dir",         "STAT dangling",       "LSTAT noperm-dir",
      "STAT noperm-dir",      "LSTAT noperm-file",     "STAT noperm-file",    "LSTAT noperm-link-dir",
      "STAT noperm-link-dir", "LSTAT noperm-dangling", "STAT noperm-dangling"};
  EXPECT_EQ(asked, needed);
}

TEST_F(ScriptedSftp, EndlessListingsAndFolderChainsStopAtTheCaps) {
  const long before = peak_rss_kb();
  const std::string too_large = util::kListingTooLargeText;
  EXPECT_EQ(call("sftp_list_dir", {{"path", "/zorvyn-endless"}}).error(),
            "failed to list /zorvyn-endless: " + too_large);
  EXPECT_EQ(call("sftp_list_dir", {{"path", "/zorvyn-longnames"}}).error(),
            "failed to list /zorvyn-longnames: " + too_large);

  // The direct copy walks down the chain until the cap: no deeper local folders than that.
  const fs::path local = home_.root() / "local";
  fs::create_directories(local);
  EXPECT_EQ(
      call("sftp_copy_to_local", {{"remotePath", "/zorvyn-chain"}, {"localDestDir", local.string()}}).error(),
      util::kWalkTooDeepText);
  const std::size_t depth = nested_folders(local / "zorvyn-chain");
  EXPECT_GT(depth, 0u);
  EXPECT_LE(depth, static_cast<std::size_t>(util::kMaxWalkDepth));
  EXPECT_EQ(testing::slurp(local / "zorvyn-chain" / "d" / "f.txt"), "chain file body\n");

  // The queued job stops in its sizing walk; the delete in its own.
  const Answer job =
      call("transfer_enqueue_sftp_download",
           {{"remotePath", "/zorvyn-chain/d"}, {"localDestDir", local.string()}, {"destName", "job"}});
  ASSERT_TRUE(job.ok) << job.body;
  const Json final_event = testing::wait_final(host_, job.value().get<std::string>());
  EXPECT_EQ(final_event["status"], "error");
  EXPECT_EQ(final_event["message"], util::kWalkTooDeepText);
  EXPECT_LE(nested_folders(local / "job"), static_cast<std::size_t>(util::kMaxWalkDepth));
  EXPECT_EQ(call("sftp_delete_item", {{"path", "/zorvyn-chain/d"}}).error(), util::kWalkTooDeepText);

  // 64 MiB of names is the most one listing may hold (the answer's entries hold them twice: names
  // and paths); everything else here is small.
  const long grown_mib = (peak_rss_kb() - before) / 1024;
  EXPECT_LT(grown_mib, 3 * static_cast<long>(util::kMaxListingBytes >> 20) + 64 + kSanitizerQuarantineMib)
      << "peak memory grew by " << grown_mib << " MiB";
  // The session is still good.
  EXPECT_TRUE(call("sftp_list_dir", {{"path", "/zorvyn-chain"}}).ok);
}

}  // namespace
}  // namespace zorvyn::app
