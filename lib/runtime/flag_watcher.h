#pragma once

#include <chrono>
#include <initializer_list>
#include <shared_mutex>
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

inline constexpr Duration kFlagPollInterval = std::chrono::milliseconds(100);

// A table of numbered boolean flags with a polling wait. A flag never set reads as false.
class FlagWatcher {
 public:
  explicit FlagWatcher(Duration poll_interval = kFlagPollInterval)
      : poll_interval_(poll_interval) {}

  void Set(std::initializer_list<int> flags) { set(true, flags); }
  void Unset(std::initializer_list<int> flags) { set(false, flags); }
  bool Get(int flag) const;

  // Polls until `flag` equals `wanted` (true) or `timeout` has passed (false; negative: no
  // limit). Returns false at once when `cancel` fires during a pause between polls. A flag already
  // as wanted returns at the first check.
  bool Wait(int flag, bool wanted, const Context& cancel, Duration timeout) const;

 private:
  void set(bool value, std::initializer_list<int> flags);

  const Duration poll_interval_;
  mutable std::shared_mutex lock_;
  std::unordered_map<int, bool> flags_;
};

// The process's flags.
FlagWatcher& Flags();

}  // namespace corvqxia::runtime
