#pragma once
// A process-wide object that is built on first use and never destroyed, on purpose: threads that may
// outlive `main` (detached workers, sessions ending at exit) still reach it while static destructors
// run, so tearing it down would race them.
//   static util::NoDestructor<Table> table;   // then table->..., *table
#include <new>
#include <utility>

namespace zorvyn::util {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;  // T's destructor never runs

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zorvyn::util
