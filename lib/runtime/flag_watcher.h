#pragma once

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "lib/utils/duration.h"
#include "lib/utils/signal.h"

namespace corvqxia::runtime {

// The process-wide readiness flags.
inline constexpr int kVerifierReadyFlag = 0;
inline constexpr int kMasterKeyReadyFlag = 1;
inline constexpr int kDeviceStatusReadyFlag = 2;
inline constexpr int kConversationOnlineFlag = 3;
inline constexpr int kDisconnectSwitchFlag = 4;
inline constexpr int kTenantKeyReadyFlag = 6;

// A table of numbered boolean flags that a thread can wait on. A flag never set reads as false.
class FlagWatcher {
 public:
  void Set(std::initializer_list<int> flags) { set(true, flags); }
  void Unset(std::initializer_list<int> flags) { set(false, flags); }
  bool Get(int flag) const;

  // Waits until `flag` equals `wanted` (true) or `timeout` has passed (false; negative: no limit).
  // Set and Unset wake the waiters, so a change is seen as soon as it is made. Returns false at
  // once when `cancel` fires first. A flag already as wanted returns true without waiting.
  bool Wait(int flag, bool wanted, const Context& cancel, Duration timeout) const;

 private:
  void set(bool value, std::initializer_list<int> flags);
  bool get(int flag) const;  // with mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::unordered_map<int, bool> flags_;
};

// The process's flags.
FlagWatcher& Flags();

}  // namespace corvqxia::runtime
