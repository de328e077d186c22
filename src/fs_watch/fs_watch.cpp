#include "fs_watch/fs_watch.h"

#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/folder_watcher.h"
#include "platform/owned_thread.h"
#include "runtime/events.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

namespace zorvyn::fs_watch {
namespace {

using Clock = std::chrono::steady_clock;

void emit_change(const std::string& watch_id) { runtime::emit("fs-change:" + watch_id, nullptr); }

struct WatchEntry {
  std::unique_ptr<platform::FolderWatcher::Watch> watcher;
  std::optional<Clock::time_point> last_emitted;
  bool trailing_pending = false;
  uint64_t serial = 0;  // tells a replaced entry's pending trailing event from the new entry's
};

// Fires the trailing event of each throttled window. Waits on a condition variable until the
// earliest deadline; nothing polls.
class TrailingTimer final {
 public:
  using Fire = void (*)(const std::string& watch_id, uint64_t serial);
  explicit TrailingTimer(Fire fire) : fire_(fire) {}
  ~TrailingTimer() { stop(); }

  // The thread starts with the first event to wait for (again after a stop).
  void schedule(Clock::time_point at, std::string watch_id, uint64_t serial) {
    MutexLock lock(mutex_);
    if (stopping_) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        util::log("zorvyn", "failed to start the folder watch timer: {}", e.what());
        return;
      }
    }
    queue_.emplace(at, Item{std::move(watch_id), serial});
    cv_.notify_one();
  }

  // Drops what is pending and waits for the thread (a firing in progress ends first).
  void stop() {
    std::thread thread;
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      queue_.clear();
      thread = std::move(thread_);
    }
    cv_.notify_all();
    platform::join_unless_self(thread);
    MutexLock lock(mutex_);
    stopping_ = false;
  }

 private:
  struct Item {
    std::string watch_id;
    uint64_t serial;
  };

  void run() {
    MutexLock lock(mutex_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(mutex_);
        continue;
      }
      const auto at = queue_.begin()->first;
      if (Clock::now() < at) {
        cv_.wait_until(mutex_, at);
        continue;
      }
      Item item = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      lock.unlock();
      fire_(item.watch_id, item.serial);
      lock.lock();
    }
  }

  Fire fire_;
  Mutex mutex_;
  CondVar cv_;
  std::multimap<Clock::time_point, Item> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

struct Registry {
  Mutex mutex;
  std::map<std::string, WatchEntry, std::less<>> entries GUARDED_BY(mutex);
  uint64_t next_serial GUARDED_BY(mutex) = 1;
};

void fire_trailing(const std::string& watch_id, uint64_t serial);

// Both live until the process ends: watcher callbacks may run to the last moment. The timer's thread
// ends in stop_all_watches.
Registry& registry() {
  static util::NoDestructor<Registry> r;
  return *r;
}

TrailingTimer& trailing_timer() {
  static util::NoDestructor<TrailingTimer> t(&fire_trailing);
  return *t;
}

void fire_trailing(const std::string& watch_id, uint64_t serial) {
  Registry& reg = registry();
  {
    MutexLock lock(reg.mutex);
    const auto it = reg.entries.find(watch_id);
    if (it == reg.entries.end() || it->second.serial != serial || !it->second.trailing_pending) return;
    WatchEntry& e = it->second;
    const auto now = Clock::now();
    // A leading event since this timer was set moved the window: wait for the new window's end.
    if (e.last_emitted && now < *e.last_emitted + kThrottleWindow) {
      trailing_timer().schedule(*e.last_emitted + kThrottleWindow, watch_id, serial);
      return;
    }
    e.trailing_pending = false;
    e.last_emitted = now;
  }
  emit_change(watch_id);
}

void on_watch_event(const std::string& watch_id, const platform::FolderChanges& changes) {
  if (changes.error) {
    emit_change(watch_id);
    return;
  }
  if (!changes.created && !changes.modified && !changes.removed) return;
  Registry& reg = registry();
  {
    MutexLock lock(reg.mutex);
    const auto it = reg.entries.find(watch_id);
    if (it != reg.entries.end()) {
      WatchEntry& e = it->second;
      const auto now = Clock::now();
      if (e.last_emitted && now - *e.last_emitted < kThrottleWindow) {
        if (!e.trailing_pending) {
          e.trailing_pending = true;
          trailing_timer().schedule(*e.last_emitted + kThrottleWindow, watch_id, e.serial);
        }
        return;
      }
      e.last_emitted = now;
      e.trailing_pending = false;  // this event covers what the trailing one would have reported
    }
  }
  emit_change(watch_id);
}

}  // namespace

Result<void> start_watch_dir(const std::string& path, const std::string& watch_id) {
  Registry& reg = registry();
  trailing_timer();
  {
    MutexLock lock(reg.mutex);
    reg.entries.erase(watch_id);
  }
  auto watcher = platform::shared_folder_watcher();
  if (!watcher) return fail("failed to create watcher: ", watcher.error());
  auto watch =
      (*watcher)->watch(path, [watch_id](const platform::FolderChanges& c) { on_watch_event(watch_id, c); });
  if (!watch) return fail(fmt::format("failed to watch {}: {}", path, watch.error().message));
  MutexLock lock(reg.mutex);
  WatchEntry& e = reg.entries[watch_id];
  e.watcher = std::move(*watch);  // a racing start for the same id is replaced and ended here
  e.last_emitted.reset();
  e.trailing_pending = false;
  e.serial = reg.next_serial++;
  return {};
}

void stop_watch_dir(const std::string& watch_id) {
  Registry& reg = registry();
  MutexLock lock(reg.mutex);
  reg.entries.erase(watch_id);
}

void stop_all_watches() {
  Registry& reg = registry();
  {
    MutexLock lock(reg.mutex);
    reg.entries.clear();
  }
  trailing_timer().stop();
}

}  // namespace zorvyn::fs_watch
