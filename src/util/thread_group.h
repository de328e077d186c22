#pragma once
// Threads one owner starts and must see end, used from the owner's thread only: the finished ones
// are joined whenever a new one starts, the rest by join_all (or the group's end).
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zorvyn::util {

class ThreadGroup final {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join_all(); }

  // Runs `body` on a thread of its own. Throws std::system_error when no thread can be made;
  // `body` is then dropped unrun.
  template <typename Body>
  void start(Body body) {
    join_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done]() mutable {
      body();
      done->store(true);
    });
    threads_.push_back({std::move(thread), std::move(done)});
  }

  void join_all() {
    for (auto& t : threads_) t.thread.join();
    threads_.clear();
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void join_finished() {
    std::erase_if(threads_, [](Running& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
  }

  std::vector<Running> threads_;
};

}  // namespace zorvyn::util
