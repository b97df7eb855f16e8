#pragma once

#include <mutex>

#include "lib/utils/duration.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia {

// An ordinary mutex that can also be tried for a while: TryLock takes it the moment it is free
// and gives up after the duration.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool TryLock(Duration duration) TRY_ACQUIRE(true) {
    return mutex_.try_lock_for(duration);
  }

  // BasicLockable, for std::unique_lock and std::condition_variable_any.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  std::timed_mutex mutex_;
};

// Holds a Mutex for the life of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace corvqxia
