#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/file_stream.h"
#include "platform/fonts.h"
#include "platform/libcurl.h"
#include "platform/local_fs.h"
#include "platform/owned_temp.h"
#include "platform/owned_thread.h"
#include "platform/shared_library.h"
#include "platform/write_back.h"
#include "unit/test_home.h"

namespace zorvyn::platform {
namespace {
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DataDirs, XdgValuesThatAreEmptyOrRelativeAreIgnored) {
  testing::TestHome test_home;  // puts the variables back
  TempDir t;
  setenv("HOME", t.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("XDG_STATE_HOME", "relative/state", 1);
  setenv("XDG_DATA_HOME", (t.path() / "data").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DataDirs::config_dir(), t.path() / ".config/zorvyn");
  EXPECT_EQ(DataDirs::state_dir(), t.path() / ".local/state/zorvyn");
  EXPECT_EQ(DataDirs::data_dir(), t.path() / "data/zorvyn");
  EXPECT_EQ(DataDirs::runtime_dir(), t.path() / ".local/state/zorvyn/run");
  setenv("XDG_RUNTIME_DIR", (t.path() / "rt").c_str(), 1);
  EXPECT_EQ(DataDirs::runtime_dir(), t.path() / "rt/zorvyn");
}

TEST(DataDirs, DownloadFolderFromTheEnvironmentThenUserDirsThenHome) {
  testing::TestHome test_home;  // puts the variables back
  TempDir t;
  setenv("HOME", t.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t.path() / "cfg").c_str(), 1);
  unsetenv("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(DataDirs::download_dir(), t.path() / "Downloads");
  fs::create_directories(t.path() / "cfg");
  // [user-dirs.dirs text, the folder it names]
  const std::pair<const char*, fs::path> cases[] = {
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", t.path() / "Fetched"},
      {"  XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", t.path()},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", t.path() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", t.path() / "Downloads"},
  };
  for (const auto& [text, want] : cases) {
    std::ofstream(t.path() / "cfg/user-dirs.dirs") << text;
    EXPECT_EQ(DataDirs::download_dir(), want) << text;
  }
  setenv("XDG_DOWNLOAD_DIR", "relative", 1);
  EXPECT_EQ(DataDirs::download_dir(), t.path() / "Downloads");
  setenv("XDG_DOWNLOAD_DIR", (t.path() / "env").c_str(), 1);
  EXPECT_EQ(DataDirs::download_dir(), t.path() / "env");
  unsetenv("XDG_DOWNLOAD_DIR");
}

TEST(DataDirs, ExpandTildeTakesOnlyTheHomeFolderPrefixes) {
  testing::TestHome test_home;  // puts the variables back
  TempDir t;
  setenv("HOME", t.path().c_str(), 1);
  const auto home = t.path();
  // [text, with "/" only, with "\" too]
  const std::tuple<const char*, fs::path, fs::path> cases[] = {
      {"~", home, home},
      {"~/", home / "", home / ""},
      {"~/.ssh/id_ed25519", home / ".ssh/id_ed25519", home / ".ssh/id_ed25519"},
      {"~\\.ssh\\id", "~\\.ssh\\id", home / ".ssh\\id"},
      {"~user/x", "~user/x", "~user/x"},
      {"/abs/~/x", "/abs/~/x", "/abs/~/x"},
      {"a~/x", "a~/x", "a~/x"},
      {"", "", ""},
  };
  for (const auto& [text, slash, backslash_too] : cases) {
    EXPECT_EQ(expand_tilde(text), slash) << text;
    EXPECT_EQ(expand_tilde(text, TildeSeparators::slash_or_backslash), backslash_too) << text;
  }
}

TEST(DataDirs, EnsurePrivateDirCreatesParentsWith0700) {
  TempDir t;
  const auto dir = t.path() / "a/b/c";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(t.path() / "a"), 0700u);
  ASSERT_TRUE(ensure_private_dir(dir));  // existing folder is fine
  ASSERT_TRUE(write_file_atomic(t.path() / "file", "x"));
  auto r = ensure_private_dir(t.path() / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a directory (os error 20)");
}

TEST(AtomicFile, NewFileGets0600AndExistingKeepsItsMode) {
  TempDir t;
  const auto f = t.path() / "config.yaml";
  ASSERT_TRUE(write_file_atomic(f, "one"));
  EXPECT_EQ(mode_of(f), 0600u);
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(f, "two"));
  EXPECT_EQ(mode_of(f), 0640u);
  EXPECT_EQ(*read_file(f), "two");
  // Nothing but the target is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

// Only a temporary of ours whose owner is gone is removed: the name must match exactly, the file
// must be a regular one, no process may run with its pid and start time, nobody may hold its lock.
TEST(OwnedTemp, OnlyAbandonedTemporariesOfOursAreRemoved) {
  TempDir t;
  const pid_t dead = ::fork();  // a pid that no process has any more
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const fs::path live = owned_temp_path(t.path() / "a.md", TempKind::Tmp);
  const std::string own = live.filename().string();
  const std::string own_pid =
      own.substr(own.find("tmp-") + 4, own.find('-', own.find("tmp-") + 4) - own.find("tmp-") - 4);
  const std::string hex = "0123456789abcdef";
  const auto dead_name = [&](std::string_view kind) {
    return fmt::format("a.md.{}-{}-77-{}", kind, dead, hex);
  };
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {dead_name("part"), true},
      {dead_name("tmp"), true},
      {fmt::format("a.md.tmp-{}-1-{}", own_pid, hex), true},  // our pid, another start: a reused pid
      {own, false},                                           // this process is alive
      {"a.md.tmp.5525.0", false},                             // look-alikes a user may have
      {"a.md.part", false},
      {"a.md.part-be1e0000", false},
      {fmt::format("a.md.tmp-{}-77-{}", dead, hex.substr(1)), false},
      {fmt::format("a.md.tmp-{}-77-{}", dead, "0123456789ABCDEF"), false},
      {fmt::format("a.md.TMP-{}-77-{}", dead, hex), false},
      {fmt::format(".tmp-{}-77-{}", dead, hex), false},
      {fmt::format("a.md.tmp-{}-x7-{}", dead, hex), false},
  };
  for (const auto& c : cases) std::ofstream(t.path() / c.name) << "x";
  const std::string locked = fmt::format("b.md.tmp-{}-77-{}", dead, hex);
  std::ofstream(t.path() / locked) << "x";
  const int holder = ::open((t.path() / locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // another owner writing into a shared folder
  fs::create_symlink(t.path() / "a.md.tmp.5525.0", t.path() / fmt::format("c.md.part-{}-77-{}", dead, hex));
  fs::create_directory(t.path() / fmt::format("d.md.part-{}-77-{}", dead, hex));

  EXPECT_EQ(remove_abandoned_temps(t.path()), 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(t.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(t.path() / locked));
  EXPECT_TRUE(fs::is_symlink(t.path() / fmt::format("c.md.part-{}-77-{}", dead, hex)));
  EXPECT_TRUE(fs::is_directory(t.path() / fmt::format("d.md.part-{}-77-{}", dead, hex)));
  ::close(holder);
  EXPECT_TRUE(remove_if_abandoned(t.path(), locked));  // its lock has gone with its owner
}

TEST(CreateFileExclusive, PrivateFromItsFirstMomentAndNeverOverAnything) {
  TempDir t;
  const auto f = t.path() / ".download.part";
  const mode_t old = ::umask(0);  // the mode asked for, not the umask, keeps others out
  auto made = create_file_exclusive(f, 0600);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_TRUE(create_file_exclusive(f, 0600).error().is_os(EEXIST));
  fs::create_symlink(t.path() / "nowhere", t.path() / "link");
  EXPECT_TRUE(create_file_exclusive(t.path() / "link", 0600).error().is_os(EEXIST));
  EXPECT_FALSE(fs::exists(t.path() / "nowhere"));
}

TEST(AtomicFile, FailureLeavesTargetUntouched) {
  TempDir t;
  const auto f = t.path() / "sub/config.yaml";
  auto r = write_file_atomic(f, "x");  // folder missing
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(read_file(t.path() / "missing"));
}

// Callers word a failed write and a failed rename differently ("failed to write config tmp file" /
// "failed to commit config file"): the kind must tell them apart, the text stays the OS's.
TEST(AtomicFile, TheKindTellsAFailedWriteFromAFailedRename) {
  TempDir t;
  fs::create_directories(t.path() / "full/inside");
  struct Case {
    fs::path target;
    ErrorKind kind;
    int errnum;
    const char* text;
  } cases[] = {
      {t.path() / "sub/f", ErrorKind::Os, ENOENT, "No such file or directory (os error 2)"},
      // The temporary is written beside it; renaming a file over a non-empty folder fails.
      {t.path() / "full", ErrorKind::Commit, EISDIR, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    for (const bool owned : {true, false}) {
      auto r = write_file_atomic(c.target, "x", {.temp_name = owned ? "" : "f.tmp"});
      ASSERT_FALSE(r) << c.target;
      EXPECT_TRUE(r.error().is(c.kind)) << c.target;
      EXPECT_EQ(r.error().os_errno, c.errnum) << c.target;
      EXPECT_EQ(r.error().message, c.text);
    }
  }
  EXPECT_TRUE(fs::is_directory(t.path() / "full/inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1) << "temporary left";
}

TEST(AtomicFile, ReadFailuresCarryTheirErrnoThroughAddedContext) {
  TempDir t;
  struct Case {
    fs::path path;
    int errnum;
    const char* text;
  } cases[] = {{t.path() / "missing", ENOENT, "No such file or directory (os error 2)"},
               {t.path(), EISDIR, "Is a directory (os error 21)"}};
  for (const auto& c : cases) {
    auto r = read_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.text);
    EXPECT_TRUE(r.error().is_os(c.errnum)) << c.path;
    const auto wrapped = fail("read: ", r.error()).error();
    EXPECT_EQ(wrapped.message, std::string("read: ") + c.text);
    EXPECT_TRUE(wrapped.is_os(c.errnum));
    EXPECT_EQ(wrapped.cause(), c.text);
  }
  EXPECT_FALSE(fail("No such file or directory (os error 2)").error().is_os(ENOENT))
      << "a text is not a kind";
}

TEST(SharedLibrary, BindsDeclaredFunctionsAndNamesWhatIsMissing) {
  auto none = SharedLibrary::open("libzorvyn-none.so.0");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("libzorvyn-none.so.0"), std::string::npos) << none.error().message;

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message;
  decltype(&::strlen) length = nullptr;
  ASSERT_TRUE(libc->bind("strlen", length));
  EXPECT_EQ(length("zorvyn"), 6u);
  auto missing = libc->bind("zorvyn_no_such_function", length);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "libc.so.6 has no function zorvyn_no_such_function");
}

// The client libraries stay out of every start (about 20 libraries with their TLS, Kerberos and LDAP
// stacks) and load, every function the program calls bound, on first use.
TEST(SharedLibrary, TheProgramStartsWithoutItsClientLibrariesAndLoadsCurlOnFirstUse) {
  std::string mapped;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> ldd(::popen("ldd " ZORVYN_EXE, "r"), ::pclose);
    ASSERT_TRUE(ldd);
    char line[512];
    while (std::fgets(line, sizeof line, ldd.get())) mapped += line;
  }
  ASSERT_NE(mapped.find("libwebkit2gtk"), std::string::npos) << mapped;
  for (const char* lib : {"libcurl.so", "libpq.so", "libmariadb.so"})
    EXPECT_EQ(mapped.find(lib), std::string::npos) << lib << " is linked into the program";

  auto curl = load_libcurl();
  ASSERT_TRUE(curl) << curl.error().message;
  CURL* handle = (*curl)->easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ((*curl)->easy_setopt(handle, CURLOPT_URL, "https://localhost/"), CURLE_OK);
  (*curl)->easy_cleanup(handle);
  EXPECT_EQ(load_libcurl().value(), *curl);
}

}  // namespace
}  // namespace zorvyn::platform

namespace zorvyn::platform {
namespace {

// Pages of a file in the page cache that are dirty or being written (cachestat(2), Linux 6.5);
// none where the kernel lacks the call.
struct CachePages {
  uint64_t dirty = 0, writeback = 0;
};
std::optional<CachePages> cache_pages(int fd) {
#ifndef __NR_cachestat
  constexpr long kCachestat = 451;  // the same number on every architecture
#else
  constexpr long kCachestat = __NR_cachestat;
#endif
  struct {
    uint64_t off, len;
  } range{0, 0};  // len 0: to the end of the file
  struct {
    uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
  } stat{};
  if (::syscall(kCachestat, fd, &range, &stat, 0) != 0) return std::nullopt;
  return CachePages{stat.nr_dirty, stat.nr_writeback};
}

// A large download must not sit dirty in memory until commit: its data goes to the disk while
// more is written, so no more than about two windows wait for commit's fsync.
TEST(AtomicFileWriter, DataGoesToDiskWhileItIsWritten) {
  // The build tree, not the temporary folder, which may be a tmpfs that never writes back.
  const fs::path dir = fs::current_path() / ("zorvyn-write-back-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "big.bin";
  constexpr uint64_t kPiece = 1u << 20, kTotal = 6 * kWriteBackWindow;
  {
    auto w = AtomicFileWriter::create(target);
    ASSERT_TRUE(w) << w.error().message;
    std::string piece(kPiece, '\0');
    for (uint64_t at = 0; at < kTotal; at += kPiece) {
      piece.assign(kPiece, static_cast<char>('a' + at / kPiece % 26));
      ASSERT_TRUE(w->write(piece));
    }
    fs::path part;
    for (const auto& e : fs::directory_iterator(dir)) part = e.path();
    ASSERT_TRUE(part.filename().string().starts_with("big.bin.part-")) << part;
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto pages = cache_pages(fd);
    const int err = errno;
    ::close(fd);
    if (!pages && err == ENOSYS) GTEST_SKIP() << "the kernel has no cachestat(2) (Linux 6.5) to look with";
    ASSERT_TRUE(pages) << "cachestat failed: errno " << err;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_LE((pages->dirty + pages->writeback) * page, 2 * kWriteBackWindow)
        << pages->dirty << " pages dirty, " << pages->writeback << " being written, of " << kTotal / page;
    ASSERT_TRUE(w->commit());
  }
  EXPECT_EQ(fs::file_size(target), kTotal);
  std::ifstream in(target, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kTotal - 1));
  EXPECT_EQ(in.get(), 'a' + (kTotal / kPiece - 1) % 26);
  fs::remove_all(dir);
}

TEST(OwnedThread, StopWakesTheWaitingThreadAtOnceAndTheEndJoinsIt) {
  using namespace std::chrono_literals;
  std::atomic<bool> woke_by_stop{false}, finished{false};
  const auto start = std::chrono::steady_clock::now();
  {
    OwnedThread t([&](const StopSignal& stop) {
      woke_by_stop = stop.wait_for(60s);
      std::this_thread::sleep_for(20ms);  // still running when the owner goes
      finished = true;
    });
    EXPECT_TRUE(t.running());
    EXPECT_FALSE(t.stop_signal().wait_for(1ms));  // nobody asked yet
  }
  EXPECT_TRUE(woke_by_stop.load());
  EXPECT_TRUE(finished.load());  // the owner's end waited for the thread
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(OwnedThread, StopTwiceAndALastOwnerOnTheThreadItselfAreHarmless) {
  using namespace std::chrono_literals;
  std::atomic<int> runs{0};
  OwnedThread t([&](const StopSignal& stop) {
    while (!stop.stopped()) stop.wait_for(1s);
    ++runs;
  });
  t.stop_and_join();
  t.stop_and_join();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(runs.load(), 1);

  // The thread drops the last reference to its own owner: no self-join, no deadlock.
  struct Shared {
    std::unique_ptr<OwnedThread> owner;
    std::promise<void> started;
    std::atomic<bool> released{false};
  };
  auto shared = std::make_shared<Shared>();
  std::shared_future<void> go = shared->started.get_future().share();
  shared->owner = std::make_unique<OwnedThread>([shared, go](const StopSignal&) {
    go.wait();
    shared->owner.reset();
    shared->released = true;
  });
  shared->started.set_value();
  for (int i = 0; i < 500 && !shared->released.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shared->released.load());
}

// A font configuration of the test's own: DejaVu Sans, one name bound strongly to it, one weakly,
// and Helvetica bound to it as Debian binds Helvetica to Nimbus Sans. Every case runs in a process of
// its own, so the first use of fontconfig reads this configuration.
TEST(ResolveFontFamilies, InstalledStronglyAliasedAndAlternateNamesAreNotMissingAndNameTheirFont) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  ASSERT_TRUE(fs::exists(dejavu / "DejaVuSans.ttf")) << "fonts-dejavu-core is needed (scripts/install-deps)";
  TempDir dir;
  const fs::path conf = dir.path() / "fonts.conf";
  std::ofstream(conf)
      << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      << "<dir>" << dejavu.string() << "</dir>\n<cachedir>" << (dir.path() / "cache").string()
      << "</cachedir>\n"
      << "<alias binding=\"same\"><family>Zorvyn Strong</family><prefer><family>DejaVu Sans</family>"
         "</prefer></alias>\n"
      << "<alias><family>Zorvyn Weak</family><accept><family>DejaVu Sans</family></accept></alias>\n"
      << "<alias binding=\"same\"><family>Helvetica</family><prefer><family>DejaVu Sans</family>"
         "</prefer></alias>\n"
      << "<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
      << "</fontconfig>\n";
  // The file goes with the folder: a later case must not find the variable naming it.
  testing::ScopedEnv fontconfig{"FONTCONFIG_FILE"};
  ASSERT_EQ(::setenv("FONTCONFIG_FILE", conf.c_str(), 1), 0);

  const std::string_view wanted[] = {"Zorvyn Missing", "dejavu sans", "Zorvyn Weak",
                                     "Zorvyn Strong",  "Arial",       "Inter"};
  const auto fonts = resolve_font_families(wanted);
  ASSERT_TRUE(fonts.has_value());
  // Arial: no font and no alias of its own, but the webview tries its alternate, Helvetica.
  EXPECT_EQ(fonts->missing, (std::vector<std::string>{"Zorvyn Missing", "Zorvyn Weak", "Inter"}));
  // Drawn with DejaVu Sans under other names; the installed family itself needs no other name.
  using Named = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(fonts->drawn_as, (Named{{"Zorvyn Strong", "DejaVu Sans"}, {"Arial", "DejaVu Sans"}}));
}

}  // namespace
}  // namespace zorvyn::platform
