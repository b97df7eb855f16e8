#pragma once

// One connection attempt at a time to the identity cloud, with back-off between failed attempts,
// and the two questions of the initial exchange that go out on the conversation.

#include <functional>
#include <memory>

#include "lib/channel_manager/conversation_port.h"
#include "lib/device_uuid/signature.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/conversation.h"

namespace corvqxia::service {

// The longest back-off delay, in seconds.
inline constexpr int kMaxBackoffSeconds = 10;

// Waits `delay` unless `abort` fires first; true when aborted.
using SleepFunc = std::function<bool(const Context& abort, Duration delay)>;
// Sleeps on the real clock.
bool SleepOrAbort(const Context& abort, Duration delay);

class ConversationHelper {
 public:
  // Attempts install their connection in `conversation`, which must outlive the helper.
  // The back-off delays are waited with `sleep`.
  explicit ConversationHelper(websocket::conversation& conversation,
                              SleepFunc sleep = SleepOrAbort);

  // The failure count belongs to the one thread that makes the attempts.
  void IncreaseBackoff() { ++failCount; }
  void ResetBackoff() { failCount = 0; }
  // The delay before the next attempt: 2^failCount - 1 seconds, at most kMaxBackoffSeconds.
  Duration BackoffDelay() const;

  // One attempt after the back-off delay: success without connecting when `abort` fires first;
  // otherwise the error of collecting the connection settings or of opening the connection
  // (websocket::ErrServerRejected() for a refusal). On success the conversation is Reset under
  // `abort` and holds the new connection.
  Error ResetConnectionWithBackoff(const Context& abort,
                                   const device_uuid::DeviceSignature& signature) EXCLUDES(lock);

  // Closes the last connection, after an attempt in progress has finished.
  void Close() EXCLUDES(lock);

 private:
  websocket::conversation& conversation_;
  const SleepFunc sleep_;

  // Held for a whole attempt and by Close.
  Mutex lock;
  std::shared_ptr<websocket::ConnectionInterface> conn GUARDED_BY(lock);
  int failCount = 0;
};

// Ask the cloud for the master key and for the device status: each queues its empty request on
// `conversation`; a failure is logged and returned.
Error getMasterKey(channel_manager::IConversationPort& conversation);
Error updateDeviceStatus(channel_manager::IConversationPort& conversation);

}  // namespace corvqxia::service
