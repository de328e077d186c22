#pragma once
// A mutex and condition variable with clang thread-safety annotations, so `-Wthread-safety` can check
// GUARDED_BY fields and which locks a function holds.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define ZORVYN_TSA(x) __attribute__((x))
#else
#define ZORVYN_TSA(x)
#endif
#define CAPABILITY(x) ZORVYN_TSA(capability(x))
#define SCOPED_CAPABILITY ZORVYN_TSA(scoped_lockable)
#define GUARDED_BY(x) ZORVYN_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZORVYN_TSA(pt_guarded_by(x))
#define ACQUIRE(...) ZORVYN_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZORVYN_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZORVYN_TSA(try_acquire_capability(__VA_ARGS__))
#define REQUIRES(...) ZORVYN_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZORVYN_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZORVYN_TSA(no_thread_safety_analysis)

namespace zorvyn {

class CondVar;

class CAPABILITY("mutex") Mutex final {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex m_;
};

// Holds a Mutex (or another annotated lock) for its scope; unlock() and lock() let a loop drop it
// around slow work.
template <class M = Mutex>
class SCOPED_CAPABILITY MutexLock final {
 public:
  explicit MutexLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) m_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    m_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }

 private:
  M& m_;
  bool held_ = true;
};

// A condition variable that waits on a Mutex the caller holds (it is released while waiting and held
// again on return). A predicate runs with the mutex held: a lambda that reads guarded fields says so
// with REQUIRES(mu), so the analysis checks its body too.
class CondVar final {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.m_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
      REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.m_, std::adopt_lock);
    const std::cv_status status = cv_.wait_until(lock, deadline);
    lock.release();
    return status;
  }
  template <class Rep, class Period>
  std::cv_status wait_for(Mutex& mu, const std::chrono::duration<Rep, Period>& timeout) REQUIRES(mu) {
    return wait_until(mu, std::chrono::steady_clock::now() + timeout);
  }

  // The predicate forms: they return once `pred()` holds; the timed ones return its last value.
  // The analysis cannot tie `mu` to the lambda's own REQUIRES, so these bodies are left unchecked.
  template <class Pred>
  void wait(Mutex& mu, Pred pred) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) wait(mu);
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline, Pred pred)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) {
      if (wait_until(mu, deadline) == std::cv_status::timeout) return pred();
    }
    return true;
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(Mutex& mu, const std::chrono::duration<Rep, Period>& timeout, Pred pred)
      REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    return wait_until(mu, std::chrono::steady_clock::now() + timeout, std::move(pred));
  }

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace zorvyn
