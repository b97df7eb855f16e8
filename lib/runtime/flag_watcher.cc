#include "lib/runtime/flag_watcher.h"

namespace corvqxia::runtime {

bool FlagWatcher::Get(int flag) const {
  std::lock_guard lock(mutex_);
  return get(flag);
}

bool FlagWatcher::Wait(int flag, bool wanted, const Context& cancel, Duration timeout) const {
  std::unique_lock lock(mutex_);
  const auto reached = [&] { return get(flag) == wanted; };
  if (timeout < Duration::zero()) return changed_.wait(lock, cancel.token(), reached);
  return changed_.wait_until(lock, cancel.token(), SteadyDeadline(timeout), reached);
}

void FlagWatcher::set(bool value, std::initializer_list<int> flags) {
  {
    std::lock_guard lock(mutex_);
    for (int flag : flags) flags_[flag] = value;
  }
  changed_.notify_all();
}

bool FlagWatcher::get(int flag) const {
  const auto it = flags_.find(flag);
  return it != flags_.end() && it->second;
}

FlagWatcher& Flags() {
  static FlagWatcher flags;
  return flags;
}

}  // namespace corvqxia::runtime
