#include "lib/utils/atomic_setter.h"

namespace corvqxia::utils {

void AtomicSetter::Set(bool value) {
  MutexLock lock(m_);
  setLocked(value);
}

Error AtomicSetter::Fetch(const std::function<Result<bool>()>& decide) {
  MutexLock lock(m_);
  Result<bool> value = decide();
  if (!value.ok()) return value.error();
  setLocked(*value);
  return {};
}

bool AtomicSetter::Wait(const Context& cancel) {
  Signal sig;
  {
    MutexLock lock(m_);
    sig = sig_;
  }
  return WaitForAnyStop({sig.token(), cancel.token()}, kNoLimit) && sig.Fired();
}

bool AtomicSetter::Get() {
  MutexLock lock(m_);
  return closed_;
}

void AtomicSetter::setLocked(bool value) {
  if (value && !closed_) {
    closed_ = true;
    sig_.Fire();
  } else if (!value && closed_) {
    closed_ = false;
    sig_ = Signal();
  }
}

}  // namespace corvqxia::utils
