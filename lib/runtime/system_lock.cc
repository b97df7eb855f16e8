#include "lib/runtime/system_lock.h"

#include <filesystem>

#include "lib/platform/file.h"
#include "lib/runtime/abort_signal.h"
#include "lib/runtime/files.h"
#include "lib/runtime/log.h"

namespace corvqxia::runtime {

const Error& ErrFileLockLocked() {
  static const Error error = Error::New("file lock is locked");
  return error;
}

const Error& ErrServiceAborted() {
  static const Error error = Error::New("service aborted");
  return error;
}

Error SystemLock::Lock() {
  m_.Lock();
  Error error = lockWithTimeout(kNoLimit);
  if (error) m_.Unlock();
  return error;
}

Error SystemLock::TryLock(Duration duration) {
  const auto deadline = SteadyDeadline(duration);
  if (!m_.TryLock(duration)) return ErrFileLockLocked();
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= Duration::zero()) {
    m_.Unlock();
    return ErrFileLockLocked();
  }
  Error error = lockWithTimeout(left);
  if (error) m_.Unlock();
  return error;
}

Error SystemLock::Unlock() {
  Error close_error;
  if (handle_) {
    Error remove_error;
    close_error = handle_->UnlockAndRemove(remove_error);
    if (remove_error) Log().Warning("Remove file lock: {}", remove_error);
    handle_.reset();
  }
  m_.Unlock();
  return close_error;
}

Error SystemLock::lockWithTimeout(Duration timeout) {
  auto handle = platform::LockFile(filename_, timeout);
  if (!handle.ok()) {
    if (handle.error().Is(platform::LockTimedOut())) return ErrFileLockLocked();
    return handle.error();
  }
  handle_ = std::move(*handle);
  return {};
}

std::unique_ptr<SystemLock> NewSystemLock(const std::string& name) {
  auto path = GetDataFolder(name);
  if (!path.ok()) {
    Log().Error("getLockPath: {}", path.error());
    return std::make_unique<SystemLock>(name);
  }
  const bool folder_exists =
      platform::IsDirectory(std::filesystem::path(*path).parent_path().string());
  return std::make_unique<SystemLock>(folder_exists ? *path : name);
}

Error EnterCritical(ISystemLock& lock, Duration timeout, const Context& abort, Duration attempt) {
  if (timeout < Duration::zero()) return lock.Lock();
  const auto attempts = timeout / attempt + 1;
  for (decltype(timeout / attempt) i = 0; i < attempts; ++i) {
    if (abort.Cancelled()) return ErrServiceAborted();
    Error error = lock.TryLock(attempt);
    if (!error) return {};
    if (!error.Is(ErrFileLockLocked())) return error;
  }
  return ErrFileLockLocked();
}

Error EnterCritical(ISystemLock& lock, Duration timeout) {
  return EnterCritical(lock, timeout, AbortSignal());
}

CriticalSection::CriticalSection(std::initializer_list<NamedLock> locks, Duration limit,
                                 logger::CLogger& log)
    : log_(log) {
  for (const NamedLock& named : locks) {
    if (Error error = EnterCritical(named.lock, limit)) {
      if (error.Is(ErrServiceAborted())) {
        log_.Error("lock {}, service aborted", named.name);
      } else {
        log_.Error("lock {}, {}", named.name, error);
      }
      leave();
      return;
    }
    held_.push_back(named);
  }
  entered_ = true;
}

void CriticalSection::leave() {
  for (const NamedLock& named : held_) {
    if (Error error = named.lock.Unlock()) log_.Error("unlock {}, {}", named.name, error);
  }
  held_.clear();
  entered_ = false;
}

}  // namespace corvqxia::runtime
