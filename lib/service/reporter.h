#pragma once

// The system reports: what the computer is (once per connection) and how it is doing (at
// connection and then periodically, only when something changed enough to matter).

#include <memory>
#include <string>

#include "lib/channel_manager/conversation_port.h"
#include "lib/protocol/device.h"
#include "lib/system/manager.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::service {

// Reports system information and status through one conversation. It holds the status last
// handed to the conversation, so one reporter is meant to live as long as the process; its
// report functions are not to be called from two threads at once.
class Reporter {
 public:
  Reporter(channel_manager::IConversationPort& conversation,
           std::shared_ptr<const system::Manager> probes);

  // Builds a SystemInfo from the probes and queues it on "systemInfo". The first failing probe
  // is logged and returned, and nothing is queued.
  Error reportSystemInfo();

  // Builds a SystemStatus from the probes and queues it on "systemStatus" when it differs enough
  // from the last reported one. A status whose queueing fails still counts as reported.
  Error reportSystemStatus();

  // The per-connection reporter: reports information and status at once, then status every
  // `period` while the device status has periodic reports, until `connection` is cancelled.
  void runReporter(const Context& connection, Duration period);

 private:
  channel_manager::IConversationPort& conversation_;
  std::shared_ptr<const system::Manager> probes_;
  protocol::SystemStatus last_;
};

// The status reporting period: "report_status_period" seconds; below 5 seconds, 1 hour; at most
// runtime::kLongestPeriod.
Duration ReportPeriod();

// Whether `next` differs enough from `last` to be reported.
bool needUpdateDeviceStatus(const protocol::SystemStatus& last, const protocol::SystemStatus& next);

}  // namespace corvqxia::service
