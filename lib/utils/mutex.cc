#include "lib/utils/mutex.h"

namespace corvqxia {

void Mutex::Lock() {
  std::unique_lock lock(state_mutex_);
  released_.wait(lock, [this] { return !locked_; });
  locked_ = true;
}

void Mutex::Unlock() {
  {
    std::lock_guard lock(state_mutex_);
    locked_ = false;
  }
  released_.notify_one();
}

bool Mutex::TryLock(Duration duration) {
  std::unique_lock lock(state_mutex_);
  if (!released_.wait_until(lock, SteadyDeadline(duration), [this] { return !locked_; })) {
    return false;
  }
  locked_ = true;
  return true;
}

}  // namespace corvqxia
