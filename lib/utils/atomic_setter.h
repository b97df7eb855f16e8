#pragma once

#include <functional>

#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"

namespace corvqxia::utils {

// A boolean with a wake-up: one producer tells one or more consumers that there is work. While
// the value is true its signal is released and every waiter returns at once.
class AtomicSetter {
 public:
  void Set(bool value) EXCLUDES(m_);

  // Calls `decide` under the setter's mutex and sets the value it returns, so that the flag and
  // the state it was decided from never disagree. A failing `decide` changes nothing.
  Error Fetch(const std::function<Result<bool>()>& decide) EXCLUDES(m_);

  // True once the value is true; false when `cancel` fires first.
  bool Wait(const Context& cancel) EXCLUDES(m_);

  bool Get() EXCLUDES(m_);

 private:
  void setLocked(bool value) REQUIRES(m_);

  Mutex m_;
  Signal sig_ GUARDED_BY(m_);
  bool closed_ GUARDED_BY(m_) = false;
};

}  // namespace corvqxia::utils
