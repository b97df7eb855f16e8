#pragma once

// Locks held on a file in the data folder, which exclude other threads of this process and other
// processes alike.

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/logger/logger.h"
#include "lib/platform/file_lock.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"

namespace corvqxia::runtime {

// The lock was not obtained in time.
const Error& ErrFileLockLocked();
// The process-wide abort signal was cancelled while waiting.
const Error& ErrServiceAborted();

class ISystemLock {
 public:
  virtual ~ISystemLock() = default;
  virtual Error Lock() = 0;
  virtual Error TryLock(Duration duration) = 0;
  // Only the holder calls Unlock.
  virtual Error Unlock() = 0;
};

class SystemLock final : public ISystemLock {
 public:
  explicit SystemLock(std::string filename) : filename_(std::move(filename)) {}

  // Takes the in-process mutex, then the file lock, both without limit.
  Error Lock() override NO_THREAD_SAFETY_ANALYSIS;
  // Takes both within `duration`; ErrFileLockLocked() when the time runs out. Never opens the
  // lock file while another thread of this process holds the lock.
  Error TryLock(Duration duration) override NO_THREAD_SAFETY_ANALYSIS;
  // Gives the file lock up, deletes the lock file and releases the in-process mutex.
  Error Unlock() override NO_THREAD_SAFETY_ANALYSIS;

  const std::string& filename() const { return filename_; }

 private:
  Error lockWithTimeout(Duration timeout);

  const std::string filename_;
  std::unique_ptr<platform::FileLock> handle_;  // held only by the holder of m_
  Mutex m_;
};

// A lock on the file `name` in the data folder, or on `name` in the working folder when the data
// folder is missing or cannot be resolved.
std::unique_ptr<SystemLock> NewSystemLock(const std::string& name);

inline constexpr Duration kCriticalAttempt = std::chrono::milliseconds(500);

// Takes `lock` in attempts of `attempt` each, timeout / attempt + 1 of them, stopping with
// ErrServiceAborted() once `abort` is cancelled; negative `timeout`: Lock() without limit.
Error EnterCritical(ISystemLock& lock, Duration timeout, const Context& abort,
                    Duration attempt = kCriticalAttempt);

// The same against the process-wide abort signal.
Error EnterCritical(ISystemLock& lock, Duration timeout);

// A lock and the name its log lines give it.
struct NamedLock {
  ISystemLock& lock;
  std::string_view name;
};

// Holds locks for one scope: enters them in the order given, each with EnterCritical within
// `limit`, and leaves them in the same order when the scope ends. A lock that cannot be entered is
// logged to `log` as "lock NAME, service aborted" or "lock NAME, ERROR"; the ones entered before it
// are left at once and entered() is false. A failed release is logged as "unlock NAME, ERROR".
class CriticalSection {
 public:
  CriticalSection(std::initializer_list<NamedLock> locks, Duration limit, logger::CLogger& log);
  ~CriticalSection() { leave(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  bool entered() const { return entered_; }

 private:
  void leave();

  std::vector<NamedLock> held_;
  logger::CLogger& log_;
  bool entered_ = false;
};

}  // namespace corvqxia::runtime
