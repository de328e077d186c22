#pragma once
// A mutex with clang thread-safety annotations, so `-Wthread-safety` can check GUARDED_BY fields.
#include <mutex>

#if defined(__clang__)
#define ZORVYN_TSA(x) __attribute__((x))
#else
#define ZORVYN_TSA(x)
#endif
#define CAPABILITY(x) ZORVYN_TSA(capability(x))
#define SCOPED_CAPABILITY ZORVYN_TSA(scoped_lockable)
#define GUARDED_BY(x) ZORVYN_TSA(guarded_by(x))
#define ACQUIRE(...) ZORVYN_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZORVYN_TSA(release_capability(__VA_ARGS__))
#define REQUIRES(...) ZORVYN_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZORVYN_TSA(locks_excluded(__VA_ARGS__))

namespace zorvyn {

class CAPABILITY("mutex") Mutex final {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock final {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace zorvyn
