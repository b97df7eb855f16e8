#pragma once

// The cloud connection worker: it keeps the agent connected to the identity cloud for as long as
// the device status allows, runs the initial exchange of each connection (master key, verifier
// database, device status), installs the routes that fit the status and runs the workers that
// live as long as one connection.

#include <chrono>
#include <memory>
#include <optional>

#include "lib/activity/activity.h"
#include "lib/command/command_manager.h"
#include "lib/handler/sync_service.h"
#include "lib/service/conversation_helper.h"
#include "lib/service/reporter.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"
#include "lib/websocket/conversation.h"

namespace corvqxia::service {

inline constexpr Duration kInitInfoTimeout = std::chrono::seconds(30);
inline constexpr Duration kDisconnectedPause = std::chrono::seconds(1);

// The times the worker waits.
struct SupervisorOptions {
  // Waits the back-off delays and the pause while the connection is switched off.
  SleepFunc sleep = SleepOrAbort;
  Duration disconnectedPause = kDisconnectedPause;
  // How long the initial exchange waits for the master key, and then for the device status.
  Duration initInfoTimeout = kInitInfoTimeout;
  // The reporter's period; without one, the "report_status_period" setting at each connection.
  std::optional<Duration> reportPeriod;
  Duration uploadPause = activity::kUploadPause;
};

// The worker's body: returns after `abort` is cancelled, once the connection is closed and the
// supervisor loop has ended. The connections are installed in `conversation`; `reporter` sends
// through it. `sync` (may be null) is the user synchronisation run when the device is approved.
// `commands` (may be null) is the command scheduler: each connection runs its synchronisation
// worker, and the approved device's routes serve the command channels.
void startWebsocketThreads(const Context& abort, websocket::conversation& conversation,
                           Reporter& reporter, std::shared_ptr<handler::ISyncService> sync,
                           const SupervisorOptions& options = {},
                           std::shared_ptr<command::CommandManager> commands = nullptr);

}  // namespace corvqxia::service
