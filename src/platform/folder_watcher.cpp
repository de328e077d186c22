/*
 * Turns inotify events into merged callbacks, one per registration and batch. watch() and
 * unwatch() edit two maps under a mutex while a single thread polls the inotify descriptor, parses
 * each read into a batch and dispatches it. Callbacks are collected under the mutex but run after
 * it is released. An eventfd wakes the thread for shutdown. A Watch refers back to its watcher, so
 * it must be destroyed first.
 */
#include "platform/folder_watcher.h"
#include "platform/inotify_batch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace {

// Only the kinds that mean "the listing may differ"; open/access/close-nowrite are not asked for.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// Large enough for a few hundred events per read, so floods are merged into few callbacks.
constexpr size_t kReadBufferBytes = 64 * 1024;

void merge_event(FolderChanges& c, uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) c.created = true;
  // A name moved out of the folder counts as modified, not removed; removed also covers the
  // watched folder itself being deleted, moved or unmounted.
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM)) c.modified = true;
  if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) c.removed = true;
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) c.accessed = true;
}

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(int ifd, int wake_fd) : ifd_(ifd), wake_fd_(wake_fd) {
    // Started in the body, when all members are initialised, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    // The thread must have ended before the descriptors are closed, or it could poll or read a
    // number that is already reused. For the same reason a callback must not destroy the watcher:
    // the thread would join itself.
    thread_.join();
    ::close(ifd_);
    ::close(wake_fd_);
  }

  Result<std::unique_ptr<Watch>> watch(const std::filesystem::path& path, Callback callback) override;

  void unwatch(uint64_t id) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto it = reg_wd_.find(id);
    // Nothing is left to do when dispatch() already dropped the registration because the kernel
    // ended the watch.
    if (it == reg_wd_.end()) return;
    const int wd = it->second;
    reg_wd_.erase(it);
    auto wit = by_wd_.find(wd);
    if (wit == by_wd_.end()) return;
    auto& regs = wit->second;
    std::erase_if(regs, [&](const Registration& r) { return r.id == id; });
    // The kernel watch is shared, so it goes only with the last registration of its wd.
    if (regs.empty()) {
      by_wd_.erase(wit);
      ::inotify_rm_watch(ifd_, wd);
    }
  }

 private:
  struct Registration {
    uint64_t id;
    // Shared with the calls dispatch() has collected, so a callback outlives an unwatch() that
    // happens before it runs.
    std::shared_ptr<const Callback> callback;
  };

  class InotifyWatch final : public Watch {
   public:
    InotifyWatch(InotifyWatcher& owner, uint64_t id) : owner_(owner), id_(id) {}
    ~InotifyWatch() override { owner_.unwatch(id_); }

   private:
    InotifyWatcher& owner_;
    uint64_t id_;
  };

  void run();
  void dispatch(const char* buf, size_t len) EXCLUDES(mutex_);
  void report_error_to_all() EXCLUDES(mutex_);

  const int ifd_;
  const int wake_fd_;
  Mutex mutex_;
  // The kernel hands out one wd per watched inode: all registrations of that folder share it.
  std::unordered_map<int, std::vector<Registration>> by_wd_ GUARDED_BY(mutex_);
  // Registration id to wd, the reverse of by_wd_; both maps change together under the mutex.
  std::unordered_map<uint64_t, int> reg_wd_ GUARDED_BY(mutex_);
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  std::thread thread_;
};

Result<std::unique_ptr<FolderWatcher::Watch>> InotifyWatcher::watch(const std::filesystem::path& path,
                                                                    Callback callback) {
  // Held from adding the kernel watch until it is registered: dispatch() skips a wd it does not
  // find, so an early event would be lost.
  MutexLock lock(mutex_);
  const int wd = ::inotify_add_watch(ifd_, path.c_str(), kWatchMask);
  if (wd < 0) {
    const int err = errno;
    if (err == ENOSPC)
      return fail("the limit of watched folders is reached (fs.inotify.max_user_watches): " +
                  util::os_error_text(err));
    return fail(util::os_error_text(err));
  }
  const uint64_t id = next_id_++;
  // A second watch on the same folder gets the same wd: ids 1 and 2 may both sit under wd 1, and
  // each is called for its events.
  by_wd_[wd].push_back(Registration{id, std::make_shared<const Callback>(std::move(callback))});
  reg_wd_[id] = wd;
  return std::make_unique<InotifyWatch>(*this, id);
}

void InotifyWatcher::run() {
  std::vector<char> storage(kReadBufferBytes);
  char* buf = storage.data();
  pollfd fds[2] = {{ifd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      report_error_to_all();
      return;
    }
    // Checked before the events, so shutdown does not wait for another batch to be read.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Drains the queue until the non-blocking read gives EAGAIN, then returns to poll.
    for (;;) {
      const ssize_t n = ::read(ifd_, buf, kReadBufferBytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) report_error_to_all();
        break;
      }
      if (n == 0) break;
      dispatch(buf, static_cast<size_t>(n));
    }
  }
}

void InotifyWatcher::dispatch(const char* buf, size_t len) {
  const InotifyBatch batch = parse_inotify_batch(buf, len);
  const auto& per_wd = batch.per_wd;
  const auto& ignored = batch.ignored;
  const bool overflow = batch.overflow;
  std::vector<std::pair<std::shared_ptr<const Callback>, FolderChanges>> calls;
  {
    MutexLock lock(mutex_);
    for (const auto& [wd, changes] : per_wd) {
      const auto it = by_wd_.find(wd);
      if (it == by_wd_.end()) continue;
      FolderChanges c = changes;
      // After an overflow, a folder with events gets its flags plus error, and the loop below
      // gives the quiet ones error alone, so every listener knows its view may be stale.
      if (overflow) c.error = true;
      for (const auto& reg : it->second) calls.emplace_back(reg.callback, c);
    }
    if (overflow) {
      for (const auto& [wd, regs] : by_wd_) {
        if (per_wd.contains(wd)) continue;
        FolderChanges c;
        c.error = true;
        for (const auto& reg : regs) calls.emplace_back(reg.callback, c);
      }
    }
    // The kernel dropped these watches (folder gone): their registrations stay but hear nothing.
    for (int wd : ignored) {
      const auto it = by_wd_.find(wd);
      if (it == by_wd_.end()) continue;
      // Runs after the calls were collected, so a final removed flag still reaches the callback.
      for (const auto& reg : it->second) reg_wd_.erase(reg.id);
      by_wd_.erase(it);
    }
  }
  // Called without the mutex, so a callback may itself call watch() without deadlock.
  for (const auto& [cb, c] : calls) (*cb)(c);
}

void InotifyWatcher::report_error_to_all() {
  std::vector<std::shared_ptr<const Callback>> calls;
  {
    MutexLock lock(mutex_);
    for (const auto& [wd, regs] : by_wd_)
      for (const auto& reg : regs) calls.push_back(reg.callback);
  }
  FolderChanges c;
  c.error = true;
  for (const auto& cb : calls) (*cb)(c);
}

Result<std::unique_ptr<InotifyWatcher>> make_inotify() {
  // Non-blocking is required: a blocking read at the end of the drain in run() would never notice
  // the wake descriptor.
  const int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return fail(util::os_error_text(errno));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(ifd);
    return fail(util::os_error_text(err));
  }
  return std::make_unique<InotifyWatcher>(ifd, wake);
}

}  // namespace

InotifyBatch parse_inotify_batch(const char* buf, size_t len) {
  InotifyBatch batch;
  for (size_t off = 0; off + sizeof(inotify_event) <= len;) {
    inotify_event ev;
    // Copied out because the buffer promises no alignment for the struct. ev.len counts the name
    // with its padding, so a 16-byte header with len 16 puts the next event 32 bytes on.
    std::memcpy(&ev, buf + off, sizeof ev);
    off += sizeof(inotify_event) + ev.len;
    // An overflow event belongs to no watch (its wd is -1), so it must not create an entry in
    // per_wd.
    if (ev.mask & IN_Q_OVERFLOW) {
      batch.overflow = true;
      continue;
    }
    merge_event(batch.per_wd[ev.wd], ev.mask);
    if (ev.mask & IN_IGNORED) batch.ignored.push_back(ev.wd);
  }
  return batch;
}

Result<std::unique_ptr<FolderWatcher>> make_folder_watcher() {
  auto w = make_inotify();
  if (!w) return std::unexpected(w.error());
  return std::unique_ptr<FolderWatcher>(std::move(*w));
}

namespace {
Mutex shared_mutex;
// Never destroyed: watcher callbacks may run until the process ends.
FolderWatcher* shared_instance GUARDED_BY(shared_mutex) = nullptr;
}  // namespace

Result<FolderWatcher*> shared_folder_watcher() {
  // Held during creation, so simultaneous first callers share one watcher and one thread.
  MutexLock lock(shared_mutex);
  if (shared_instance == nullptr) {
    auto w = make_inotify();
    if (!w) return std::unexpected(w.error());
    shared_instance = w->release();
  }
  return shared_instance;
}

}  // namespace zorvyn::platform
