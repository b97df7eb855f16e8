#include "lib/runtime/flag_watcher.h"

#include <mutex>

namespace corvqxia::runtime {

bool FlagWatcher::Get(int flag) const {
  std::shared_lock lock(lock_);
  const auto it = flags_.find(flag);
  return it != flags_.end() && it->second;
}

bool FlagWatcher::Wait(int flag, bool wanted, const Context& cancel, Duration timeout) const {
  const bool limited = timeout >= Duration::zero();
  const auto polls = limited ? timeout / poll_interval_ : 0;
  for (decltype(timeout / poll_interval_) sleeps = 0;; ++sleeps) {
    if (Get(flag) == wanted) return true;
    if (limited && sleeps == polls) return false;
    if (cancel.WaitFor(poll_interval_)) return false;
  }
}

void FlagWatcher::set(bool value, std::initializer_list<int> flags) {
  std::unique_lock lock(lock_);
  for (int flag : flags) flags_[flag] = value;
}

FlagWatcher& Flags() {
  static FlagWatcher flags;
  return flags;
}

}  // namespace corvqxia::runtime
