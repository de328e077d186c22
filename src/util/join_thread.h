#pragma once
// Joining a thread that may be the caller itself: a thread whose last owner lets go on that very
// thread (on its way out) cannot join itself, so there it is only let go.
#include <thread>

namespace zorvyn::util {

inline void join_unless_self(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id())
    t.detach();
  else
    t.join();
}

}  // namespace zorvyn::util
