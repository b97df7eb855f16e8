#pragma once

#include <condition_variable>
#include <mutex>

#include "lib/utils/duration.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia {

// An ordinary mutex that can also be tried for a while: TryLock takes it the moment it is free
// and gives up after the duration.
//
// Built on a plain mutex and a condition variable rather than std::timed_mutex, whose timed wait
// ThreadSanitizer cannot follow.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  // Negative durations try once.
  [[nodiscard]] bool TryLock(Duration duration) TRY_ACQUIRE(true);

  // BasicLockable, for std::unique_lock and std::condition_variable_any.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  std::mutex state_mutex_;
  std::condition_variable released_;
  bool locked_ = false;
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
