/*
 * Builds names for temporaries that tell which process made them, and deletes those whose process
 * is gone. self() supplies the pid and start time that owned_temp_path writes into a name;
 * parse_owner reads them back and owner_alive compares them with /proc. Each removal goes through
 * remove_at, which judges the name, then the opened file, then its lock, before it unlinks. A
 * sweep of a folder is asked for directly or through remove_abandoned_temps_beside, which keeps a
 * mutex-guarded table of recent sweeps for the whole process.
 */
#include "platform/owned_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "util/mutex.h"
#include "util/no_destructor.h"
#include "util/random.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTagDigits = 16;
// How long a folder counts as cleaned for writes into it, and how many folders are remembered.
constexpr auto kRescanAfter = std::chrono::minutes(1);
constexpr std::size_t kMaxRememberedFolders = 256;

// Folders cleaned for writes into them, with the time of that cleaning.
struct ScannedFolders {
  Mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> at GUARDED_BY(mutex);
};

struct Owner {
  pid_t pid = 0;
  uint64_t start = 0;
};

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty field must not pass, or a name with nothing between two dashes would count as having
  // a pid.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

template <typename T>
std::optional<T> number(std::string_view s) {
  // Digits only, since from_chars alone would take "-5" for a signed type. A value too large for T
  // gives nothing as well.
  if (!all_of(s, is_digit)) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The owner named by a temporary's name, or nothing when the name is not one of ours.
std::optional<Owner> parse_owner(std::string_view name) {
  // The suffix holds no dot, so the last one splits it off whatever the target is called:
  // "a.iso.part-812-5530-0123456789abcdef" leaves "812-5530-0123456789abcdef", where a = 3 and b =
  // 8 give pid 812 and start 5530.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view rest = name.substr(dot + 1);
  if (rest.starts_with("part-"))
    rest.remove_prefix(5);
  else if (rest.starts_with("tmp-"))
    rest.remove_prefix(4);
  else
    return std::nullopt;
  const size_t a = rest.find('-');
  const size_t b = a == std::string_view::npos ? a : rest.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view tag = rest.substr(b + 1);
  if (tag.size() != kTagDigits || !all_of(tag, is_hex)) return std::nullopt;
  auto pid = number<pid_t>(rest.substr(0, a));
  auto start = number<uint64_t>(rest.substr(a + 1, b - a - 1));
  if (!pid || !start || *pid <= 0) return std::nullopt;
  return Owner{*pid, *start};
}

// Field 22 of /proc/<pid>/stat; nothing when the process does not exist. A process whose entry
// exists but cannot be read counts as running (an unknown owner is never declared dead).
enum class Probe { Gone, Running, Unknown };
Probe start_time_of(pid_t pid, uint64_t& start) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT || errno == ESRCH ? Probe::Gone : Probe::Unknown;
  char buf[1024];
  ssize_t n;
  do n = ::read(fd.get(), buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == ESRCH ? Probe::Gone : Probe::Unknown;
  const std::string_view text(buf, static_cast<size_t>(n));
  // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return Probe::Unknown;
  std::string_view rest = text.substr(close + 1);
  // The pid and the command name are fields 1 and 2, so the text after the parenthesis begins with
  // field 3.
  for (int field = 3; field <= 22; ++field) {
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      auto v = number<uint64_t>(rest.substr(0, end));
      if (!v) return Probe::Unknown;
      start = *v;
      return Probe::Running;
    }
    rest.remove_prefix(end);
  }
  return Probe::Unknown;
}

Owner self() {
  // Recomputed after a fork: the child is another owner.
  static std::atomic<pid_t> cached_pid{0};
  static std::atomic<uint64_t> cached_start{0};
  const pid_t pid = ::getpid();
  if (cached_pid.load() != pid) {
    uint64_t start = 0;
    (void)start_time_of(pid, start);
    // Stored before the pid, so a thread that finds its pid cached also finds the start time that
    // belongs to it.
    cached_start.store(start);
    cached_pid.store(pid);
  }
  return Owner{pid, cached_start.load()};
}

bool owner_alive(const Owner& o) {
  uint64_t start = 0;
  switch (start_time_of(o.pid, start)) {
    case Probe::Gone:
      return false;
    case Probe::Unknown:
      return true;
    case Probe::Running:
      // The same pid with another start time is a later process that got the number again, so the
      // owner is gone.
      return start == o.start;
  }
  return true;
}

bool remove_at(int dir_fd, const char* name) {
  auto owner = parse_owner(name);
  if (!owner || owner_alive(*owner)) return false;
  // The name may belong to anything: O_NONBLOCK keeps a FIFO from hanging the open, and O_NOFOLLOW
  // makes a symbolic link fail. The checks that follow use this descriptor, not the name.
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Taking the lock shows that no other holder has it; it stays ours until fd closes, after the
  // unlink.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Still the file that was judged: the name may have been replaced since it was opened.
  struct stat now {};
  if (::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino)
    return false;
  return ::unlinkat(dir_fd, name, 0) == 0;
}

}  // namespace

fs::path owned_temp_path(const fs::path& target, TempKind kind) {
  const Owner me = self();
  fs::path out = target;
  // parse_owner reads this layout back, so the two must change together, or our own leftovers
  // would no longer be recognised.
  out += std::string(kind == TempKind::Part ? ".part-" : ".tmp-") + std::to_string(me.pid) + "-" +
         std::to_string(me.start) + "-" + util::random_hex(kTagDigits / 2);
  return out;
}

// Never waits, and a failure is ignored: the temporary then relies on its name alone.
void hold_owned_temp(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

bool is_owned_temp_name(std::string_view name) { return parse_owner(name).has_value(); }

bool remove_if_abandoned(const fs::path& dir, std::string_view name) {
  if (!parse_owner(name)) return false;
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return false;
  return remove_at(dir_fd.get(), std::string(name).c_str());
}

std::size_t remove_abandoned_temps(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d))
    if (parse_owner(e->d_name) && remove_at(::dirfd(d), e->d_name)) ++removed;
  ::closedir(d);
  return removed;
}

void remove_abandoned_temps_beside(const fs::path& target) {
  using Clock = std::chrono::steady_clock;
  static util::NoDestructor<ScannedFolders> folders;
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const auto now = Clock::now();
  {
    // Held for the bookkeeping only. The sweep runs after it is released, so a slow folder does
    // not hold up writes into others, and the time is noted beforehand, so a second writer
    // meanwhile skips the sweep.
    MutexLock lock(folders->mutex);
    auto& scanned = folders->at;
    auto [it, fresh] = scanned.try_emplace(dir.string(), now);
    if (!fresh) {
      // A folder noted 59 seconds ago is skipped; at 60 seconds it is swept again.
      if (now - it->second < kRescanAfter) return;
      it->second = now;
    }
    // The 257th folder empties the table except for itself. Forgetting the others costs at most
    // one early sweep each.
    if (scanned.size() > kMaxRememberedFolders) {
      scanned.clear();
      scanned.emplace(dir.string(), now);
    }
  }
  (void)remove_abandoned_temps(dir);
}

}  // namespace zorvyn::platform
