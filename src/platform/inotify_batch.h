#pragma once
// Internal to the folder watcher, exposed for tests: what one read() of an inotify descriptor
// says, merged per watch descriptor.
#include <cstddef>
#include <map>
#include <vector>

#include "platform/folder_watcher.h"

namespace zorvyn::platform {

struct InotifyBatch {
  std::map<int, FolderChanges> per_wd;
  std::vector<int> ignored;  // watches the kernel dropped (folder gone)
  bool overflow = false;     // the kernel queue overflowed: events were lost for every watch
};

InotifyBatch parse_inotify_batch(const char* buf, size_t len);

}  // namespace zorvyn::platform
