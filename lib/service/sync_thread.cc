#include "lib/service/sync_thread.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/logger/collect_logs.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/files.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/service/log.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultTwoWaySyncPeriod = 12h;

// Sends the tail of each log file as one message on "deviceLog"; the sends are not checked, the
// report counts as sent either way.
void sendLogReport(channel_manager::IConversationPort& conversation) {
  Result<std::string> log_folder = runtime::GetDataFolder("log");
  if (!log_folder.ok()) return;
  for (auto& [file, lines] : logger::CollectLogs(*log_folder)) {
    const protocol::DeviceLogMessage message{.File = file, .Logs = std::move(lines)};
    static_cast<void>(conversation.BufferResponse(protocol::channel::kDeviceLog, message));
  }
}

}  // namespace

Duration TwoWaySyncPeriod() {
  return runtime::PeriodConfig(runtime::kTwoWaySyncPeriodConfig, kDefaultTwoWaySyncPeriod);
}

void startSyncThread(const Context& abort, channel_manager::IConversationPort& conversation,
                     std::shared_ptr<handler::ISyncService> sync, const Clock& clock, Duration tick,
                     logger::LogReport& report) {
  Log().Info("[syncThread] start");
  Clock::TimePoint last_sync = clock.Now();
  const Duration period = TwoWaySyncPeriod();
  Log().Info("Sync period: {}", DurationText(period));

  while (!abort.WaitFor(tick)) {
    // A wall clock set back before the last sync restarts the period, instead of holding the sync
    // back by the size of the jump.
    const Clock::TimePoint now = clock.Now();
    last_sync = std::min(last_sync, now);
    // While the device is not approved the time stays, so the sync runs at the first tick after
    // approval.
    if (sync && now - last_sync >= period &&
        runtime::GetDeviceStatus() == runtime::kStatusApproved) {
      // A failed sync is logged by the sync itself and waits a full period like a good one.
      static_cast<void>(sync->SyncUser(true));
      last_sync = clock.Now();
    }
    if (runtime::Flags().Get(runtime::kConversationOnlineFlag) && report.NeedReport()) {
      Log().Info("!!!!!!!! really send log report once");
      sendLogReport(conversation);
      report.SetLastErrorSent(clock.Now());
    }
  }
  Log().Info("[syncThread] stopped");
}

}  // namespace corvqxia::service
