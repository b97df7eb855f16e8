#include "lib/utils/wait_group.h"

#include <cassert>

namespace corvqxia {

void WaitGroup::Add(int count) {
  std::lock_guard lock(mutex_);
  count_ += count;
  assert(count_ >= 0);
  if (count_ == 0) empty_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() { WaitFor(kNoLimit); }

bool WaitGroup::WaitFor(Duration limit) {
  std::unique_lock lock(mutex_);
  const auto is_empty = [this] { return count_ == 0; };
  if (limit < Duration::zero()) {
    empty_.wait(lock, is_empty);
    return true;
  }
  return empty_.wait_until(lock, SteadyDeadline(limit), is_empty);
}

}  // namespace corvqxia
