#pragma once

#include <condition_variable>
#include <mutex>

#include "lib/utils/duration.h"

namespace corvqxia {

// Counts running workers. Add before a worker starts, Done as the worker's last act, and Wait or
// WaitFor until none is left.
class WaitGroup {
 public:
  void Add(int count = 1);
  void Done();
  void Wait();
  // True when the group became empty within `limit`.
  bool WaitFor(Duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  int count_ = 0;
};

}  // namespace corvqxia
