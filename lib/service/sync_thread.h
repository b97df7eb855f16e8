#pragma once

// The periodic sync worker: a one-second tick that runs the local user synchronisation every
// two-way sync period while the device is approved, and sends the tail of the logs once after
// errors while the conversation is online.

#include <chrono>
#include <memory>

#include "lib/channel_manager/conversation_port.h"
#include "lib/handler/sync_service.h"
#include "lib/logger/log_report.h"
#include "lib/utils/clock.h"
#include "lib/utils/duration.h"
#include "lib/utils/signal.h"

namespace corvqxia::service {

// The two-way sync period: "2way_sync_period" seconds; below 5 seconds, 12 hours; at most
// runtime::kLongestPeriod.
Duration TwoWaySyncPeriod();

// Runs the worker until `abort` is cancelled; blocks the calling thread. `sync` may be null, in
// which case no user synchronisation runs. `clock` measures the sync period and stamps the log
// reports, `tick` paces the loop, and `report`, which runs on `clock`, says when a log report is
// due.
void startSyncThread(const Context& abort, channel_manager::IConversationPort& conversation,
                     std::shared_ptr<handler::ISyncService> sync,
                     const Clock& clock = Clock::System(), Duration tick = std::chrono::seconds(1),
                     logger::LogReport& report = logger::ProcessLogReport());

}  // namespace corvqxia::service
