#pragma once
// Folder-change watching: watch one folder (or file) without its subfolders and be told, on the
// watcher's own thread, what kinds of change happened. One process-wide instance serves every
// watch (the per-user limit of OS watcher instances is small); watching the same folder twice is
// reference-counted, so ending one watch keeps the other.
#include <filesystem>
#include <functional>
#include <memory>

#include "util/result.h"

namespace zorvyn::platform {

// What one batch of OS notifications said about one watch. Several raw notifications of one read
// are merged, so a flood of writes costs one callback per batch.
struct FolderChanges {
  bool created = false;
  bool modified = false;  // content, metadata or name
  bool removed = false;
  bool accessed = false;
  bool other = false;
  bool error = false;  // the watcher lost events (queue overflow) or could not read them
};

class FolderWatcher {
 public:
  using Callback = std::function<void(const FolderChanges&)>;

  // Destroying a Watch ends it; a callback already in flight may still run once afterwards.
  class Watch {
   public:
    virtual ~Watch() = default;
  };

  virtual ~FolderWatcher() = default;

  // Starts watching `path` non-recursively. Fails with the OS text ("No such file or directory
  // (os error 2)"). The callback runs on the watcher thread and must not destroy watches.
  virtual Result<std::unique_ptr<Watch>> watch(const std::filesystem::path& path, Callback callback) = 0;
};

// A new watcher with its own OS instance and thread (tests; the program uses the shared one).
Result<std::unique_ptr<FolderWatcher>> make_folder_watcher();

// The process-wide watcher, created on first use; lives until the process ends. A failed creation
// is retried on the next call.
Result<FolderWatcher*> shared_folder_watcher();

}  // namespace zorvyn::platform
