/*
 * Runs folder watches on real temporary directories and checks which changes reach the runtime's
 * event sink and how far apart the events are, then feeds hand-built inotify records to the batch
 * parser. For the length of a test an EventLog takes over the event sink, stamps each arrival and
 * sorts it by watch id. A typical test starts a watch, changes the folder, waits on the log for a
 * number of events and stops the watch. Because the log counts from its creation, tests use
 * separate ids or compare with an earlier count. Time limits carry some slack, since events are
 * stamped where they arrive and not where they are decided.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <sys/inotify.h>

#include "fs_watch/fs_watch.h"
#include "platform/inotify_batch.h"
#include "runtime/events.h"

namespace zorvyn::fs_watch {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer and not a
    // literal. The pointer it returns points into tmpl, and assigning it to path_ copies the text
    // before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-watch-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Append mode creates a missing file and lengthens an existing one without emptying it. The
// temporary stream closes at the end of the statement, so one call opens, writes and closes, and
// may show up as several inotify events.
void touch(const fs::path& p, std::string_view text = "x") { std::ofstream(p, std::ios::app) << text; }

// Collects emitted events with their arrival times.
class EventLog {
 public:
  EventLog() {
    // The sink keeps a pointer to this object, so the log must not move and has to clear the sink
    // in its destructor; an event after that would otherwise write to a dead object.
    runtime::set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      // Events carry no data: the id within the event name is all that a listener gets.
      EXPECT_TRUE(payload.is_null());
      events_[std::string(name)].push_back(Clock::now());
      cv_.notify_all();
    });
  }
  ~EventLog() { runtime::set_event_sink({}); }

  size_t count(const std::string& id) {
    std::lock_guard lock(mutex_);
    // operator[] adds an empty list for an id that has had no event, so the answer is 0 and not an
    // exception.
    return events_["fs-change:" + id].size();
  }
  // Returns a copy made under the lock, so a test can go through the times while further events
  // arrive.
  std::vector<Clock::time_point> times(const std::string& id) {
    std::lock_guard lock(mutex_);
    return events_["fs-change:" + id];
  }
  // True as soon as at least n events have arrived in total, including those from before the call.
  // Tests that expect silence use the false result after a short timeout.
  bool wait_for_count(const std::string& id, size_t n, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return events_["fs-change:" + id].size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<Clock::time_point>> events_;
};

// Long enough for a throttle window and its trailing event to pass.
void settle() { std::this_thread::sleep_for(kThrottleWindow + 200ms); }

TEST(FsWatch, EachChangeKindOfADirectEntryIsReported) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path&);
    void (*act)(const fs::path&);
  } cases[] = {
      {"create file", [](const fs::path&) {}, [](const fs::path& d) { touch(d / "new"); }},
      {"modify file", [](const fs::path& d) { touch(d / "f"); },
       [](const fs::path& d) { touch(d / "f", "more"); }},
      {"remove file", [](const fs::path& d) { touch(d / "f"); },
       [](const fs::path& d) { fs::remove(d / "f"); }},
      {"rename file", [](const fs::path& d) { touch(d / "f"); },
       [](const fs::path& d) { fs::rename(d / "f", d / "g"); }},
      {"create folder", [](const fs::path&) {}, [](const fs::path& d) { fs::create_directory(d / "sub"); }},
      {"rename folder", [](const fs::path& d) { fs::create_directory(d / "sub"); },
       [](const fs::path& d) { fs::rename(d / "sub", d / "sub2"); }},
      {"remove folder", [](const fs::path& d) { fs::create_directory(d / "sub"); },
       [](const fs::path& d) { fs::remove(d / "sub"); }},
  };
  EventLog log;
  int n = 0;
  for (const auto& c : cases) {
    TempDir t;
    // Preparation comes before the watch starts, so the files and folders it makes cannot be taken
    // for the change under test.
    c.prepare(t.path());
    // A new id for each case keeps late events of one case from satisfying the next one's wait.
    const std::string id = "kind" + std::to_string(n++);
    ASSERT_TRUE(start_watch_dir(t.path().string(), id).has_value());
    c.act(t.path());
    EXPECT_TRUE(log.wait_for_count(id, 1)) << c.name;
    stop_watch_dir(id);
  }
}

TEST(FsWatch, SubfolderContentsAreNotReported) {
  EventLog log;
  TempDir t;
  // The subfolder has to exist before the watch starts, since creating it is itself a change to a
  // direct entry and would be reported.
  fs::create_directory(t.path() / "sub");
  ASSERT_TRUE(start_watch_dir(t.path().string(), "deep").has_value());
  touch(t.path() / "sub" / "inner");
  EXPECT_FALSE(log.wait_for_count("deep", 1, 500ms));
  stop_watch_dir("deep");
}

TEST(FsWatch, ThrottleLeadsAtOnceAndTrailsOnceAtTheWindowEnd) {
  EventLog log;
  TempDir t;
  ASSERT_TRUE(start_watch_dir(t.path().string(), "th").has_value());
  // Taken before the first change, so the second one, 100 ms after this point, comes no later than
  // about 100 ms after the window opened by the first event.
  const auto t0 = Clock::now();
  touch(t.path() / "a");
  ASSERT_TRUE(log.wait_for_count("th", 1));
  std::this_thread::sleep_until(t0 + 100ms);
  touch(t.path() / "b");  // inside the window: held back, reported by the trailing event
  ASSERT_TRUE(log.wait_for_count("th", 2));
  auto times = log.times("th");
  // Held back: without the window it would follow the first by about 100 ms. The slack is the
  // jitter of each event's way to the log on a loaded machine.
  EXPECT_GE(times[1] - times[0], kThrottleWindow - 50ms);
  // The upper limit shows that the trailing event comes when the window ends and does not wait for
  // another change.
  EXPECT_LT(times[1] - times[0], kThrottleWindow + 150ms);
  settle();
  EXPECT_EQ(log.count("th"), 2u);  // one trailing event, not one per held-back change
  touch(t.path() / "c");           // after a quiet window: at once again
  ASSERT_TRUE(log.wait_for_count("th", 3));
  EXPECT_LT(log.times("th")[2] - times[1], 2s);
  settle();
  // The write behind "c" may reach us in a second batch, which then trails once.
  EXPECT_GE(log.count("th"), 3u);
  EXPECT_LE(log.count("th"), 4u);
  stop_watch_dir("th");
}

TEST(FsWatch, StopAllEndsAPendingTrailingEventAndWatchingStartsAgain) {
  EventLog log;
  for (int round = 0; round < 2; ++round) {
    TempDir t;
    const std::string id = "all" + std::to_string(round);
    ASSERT_TRUE(start_watch_dir(t.path().string(), id).has_value());
    touch(t.path() / "a");
    ASSERT_TRUE(log.wait_for_count(id, 1)) << round;
    touch(t.path() / "b");  // held back for the trailing event
    // Gives the second change time to be read and held back, so that the stop meets a pending
    // trailing event and not merely an unread change.
    std::this_thread::sleep_for(50ms);
    stop_all_watches();
    settle();
    EXPECT_EQ(log.count(id), 1u) << "no event after the stop, round " << round;
  }
  // After a stop a new watch trails again: the timer's thread started afresh.
  TempDir t;
  ASSERT_TRUE(start_watch_dir(t.path().string(), "after").has_value());
  touch(t.path() / "a");
  ASSERT_TRUE(log.wait_for_count("after", 1));
  touch(t.path() / "b");
  EXPECT_TRUE(log.wait_for_count("after", 2));
  stop_watch_dir("after");
}

TEST(FsWatch, SharedFolderWatchedTwiceStillReportsAfterOneStop) {
  EventLog log;
  TempDir t;
  ASSERT_TRUE(start_watch_dir(t.path().string(), "one").has_value());
  // The trailing slash spells the same folder differently. Within one instance inotify hands out a
  // single watch descriptor per inode, so two ids on a folder can share one, and stopping the
  // first must not silence the second.
  ASSERT_TRUE(start_watch_dir(t.path().string() + "/", "two").has_value());
  touch(t.path() / "a");
  EXPECT_TRUE(log.wait_for_count("one", 1));
  EXPECT_TRUE(log.wait_for_count("two", 1));
  // Lets trailing events of the first change pass before the counts are taken; a late one would
  // otherwise pass for a report of "b" or look like an event after the stop.
  settle();
  const size_t one_before = log.count("one"), two_before = log.count("two");
  stop_watch_dir("one");
  touch(t.path() / "b");
  EXPECT_TRUE(log.wait_for_count("two", two_before + 1));
  settle();
  EXPECT_EQ(log.count("one"), one_before);
  stop_watch_dir("two");
}

TEST(FsWatch, StartingAnIdAgainReplacesItsFolder) {
  EventLog log;
  TempDir a, b;
  ASSERT_TRUE(start_watch_dir(a.path().string(), "re").has_value());
  ASSERT_TRUE(start_watch_dir(b.path().string(), "re").has_value());
  // The old folder is changed first: silence there proves that the second start ended the earlier
  // watch, and the change in the new folder then proves that the id still works.
  touch(a.path() / "x");
  EXPECT_FALSE(log.wait_for_count("re", 1, 500ms));
  touch(b.path() / "x");
  EXPECT_TRUE(log.wait_for_count("re", 1));
  stop_watch_dir("re");
}

TEST(FsWatch, ErrorsAndUnknownIds) {
  // The message joins the path, the system's error text and the errno value, 2 for ENOENT.
  auto r = start_watch_dir("/nonexistent/zorvyn-watch", "missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "failed to watch /nonexistent/zorvyn-watch: No such file or directory (os error 2)");
  stop_watch_dir("never-started");  // no error, nothing to end
}

TEST(FsWatch, IdsWithAnyCharactersReachTheSink) {
  EventLog log;
  TempDir t;
  // The id is a whole path with slashes, a blank and dots, and it must appear unaltered in the
  // event name.
  const std::string id = t.path().string() + "/a folder.with dots";
  fs::create_directory(id);
  ASSERT_TRUE(start_watch_dir(id, id).has_value());
  touch(fs::path(id) / "n");
  EXPECT_TRUE(log.wait_for_count(id, 1));
  stop_watch_dir(id);
}

TEST(FsWatch, TenWatchersOverAThousandChangesEachSeeTheLastChange) {
  EventLog log;
  TempDir t;
  constexpr int kWatchers = 10, kChanges = 1000;
  std::vector<fs::path> dirs;
  for (int i = 0; i < kWatchers; ++i) {
    dirs.push_back(t.path() / ("d" + std::to_string(i)));
    fs::create_directory(dirs.back());
    ASSERT_TRUE(start_watch_dir(dirs.back().string(), "many" + std::to_string(i)).has_value());
  }
  // Changes spread over ~1.5 s so that several windows open and close.
  for (int c = 0; c < kChanges; ++c) {
    // Change c goes to folder c % 10 and file c % 7, so c = 23 touches d3/f2. As 10 and 7 share no
    // factor, each folder sees all seven names over its 100 changes: first creations, then
    // appends.
    touch(dirs[c % kWatchers] / ("f" + std::to_string(c % 7)));
    if (c % 10 == 9) std::this_thread::sleep_for(15ms);
  }
  // Read after the closing 15 ms sleep, so it is a little later than the true last change of each
  // folder. The 50 ms allowed below covers an event that was sent at once for that change.
  const auto last_change = Clock::now();
  settle();
  for (int i = 0; i < kWatchers; ++i) {
    const auto times = log.times("many" + std::to_string(i));
    ASSERT_FALSE(times.empty());
    // The final event comes after the final change: no change is left unreported.
    EXPECT_GE(times.back(), last_change - 50ms) << i;
    // Times are taken where the sink runs, after the throttle's decision: allow for scheduling.
    for (size_t k = 1; k < times.size(); ++k)
      EXPECT_GE(times[k] - times[k - 1], kThrottleWindow - 50ms) << i << " event " << k;
    // Guards against the opposite error, a throttle that holds everything back and reports just
    // once at the end.
    EXPECT_GE(times.size(), 4u);
    stop_watch_dir("many" + std::to_string(i));
  }
}

}  // namespace
}  // namespace zorvyn::fs_watch

namespace zorvyn::platform {
namespace {

// Builds one record as the kernel lays it out: a 16-byte header, then the name filled up with NULs
// to the size given in len. With a name the record takes 32 bytes, without one 16. Names must stay
// under 16 characters to keep a closing NUL.
std::string event_bytes(int wd, uint32_t mask, std::string_view name = {}) {
  inotify_event ev{};
  ev.wd = wd;
  ev.mask = mask;
  ev.len = name.empty() ? 0 : 16;
  std::string out(reinterpret_cast<const char*>(&ev), sizeof ev);
  if (ev.len) {
    std::string padded(name);
    padded.resize(16, '\0');
    out += padded;
  }
  return out;
}

TEST(InotifyBatch, MergesPerWatchAndFlagsOverflowAndDroppedWatches) {
  // Watch 1 has two records that must merge, and watch 2 is deleted and then dropped by the
  // kernel. The overflow record carries descriptor -1, which belongs to no watch, so just three
  // descriptors are expected in per_wd.
  const std::string buf = event_bytes(1, IN_CREATE, "a") + event_bytes(1, IN_MODIFY, "a") +
                          event_bytes(2, IN_DELETE_SELF) + event_bytes(2, IN_IGNORED) +
                          event_bytes(3, IN_ACCESS, "b") + event_bytes(-1, IN_Q_OVERFLOW);
  const InotifyBatch b = parse_inotify_batch(buf.data(), buf.size());
  EXPECT_TRUE(b.overflow);
  ASSERT_EQ(b.per_wd.size(), 3u);
  EXPECT_TRUE(b.per_wd.at(1).created && b.per_wd.at(1).modified && !b.per_wd.at(1).removed);
  EXPECT_TRUE(b.per_wd.at(2).removed);
  EXPECT_TRUE(b.per_wd.at(3).accessed && !b.per_wd.at(3).modified);
  EXPECT_EQ(b.ignored, std::vector<int>{2});
  // A truncated trailing record is not read past the buffer.
  const std::string cut = event_bytes(1, IN_CREATE) + std::string(4, '\0');
  EXPECT_EQ(parse_inotify_batch(cut.data(), cut.size()).per_wd.size(), 1u);
}

}  // namespace
}  // namespace zorvyn::platform
