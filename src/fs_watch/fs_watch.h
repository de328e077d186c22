#pragma once
// Folder watches keyed by a page-chosen id. Each watch reports "fs-change:{watchId}" (payload null)
// through runtime::emit when an entry directly in its folder is created, modified or removed:
// at most once per window per watch, the first change at once and, when changes were held back,
// one trailing event at the window's end so a view never stays stale. A watcher error is reported
// at once. Any thread may call these functions; start_watch_dir blocks (run it on the blocking pool).
#include <chrono>
#include <string>

#include "util/result.h"

namespace zorvyn::fs_watch {

inline constexpr std::chrono::milliseconds kThrottleWindow{300};

// Replaces any watch of `watch_id`, then watches `path` (passed to the OS unchanged).
// Errors: "failed to create watcher: {}", "failed to watch {path}: {}".
Result<void> start_watch_dir(const std::string& path, const std::string& watch_id);

// Ends the watch of `watch_id`; an unknown id is no error.
void stop_watch_dir(const std::string& watch_id);

// At the program's end: ends every watch and the thread that fires trailing events, and waits for
// it. Watches may start again afterwards.
void stop_all_watches();

}  // namespace zorvyn::fs_watch
