#include "lib/service/sync_thread.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/logger/collect_logs.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/service/log.h"
#include "lib/service/reporter.h"
#include "lib/utils/config_manager.h"
#include "lib/utils/device_status.h"
#include "lib/utils/files.h"
#include "lib/utils/flag_watcher.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultTwoWaySyncPeriod = 12h;

// Sends the tail of each log file as one message on "deviceLog"; the sends are not checked, the
// report counts as sent either way.
void sendLogReport(channel_manager::IConversationPort& conversation) {
  Result<std::string> log_folder = utils::GetDataFolder("log");
  if (!log_folder.ok()) return;
  for (auto& [file, lines] : logger::CollectLogs(*log_folder)) {
    const protocol::DeviceLogMessage message{.File = file, .Logs = std::move(lines)};
    static_cast<void>(conversation.BufferResponse(protocol::channel::kDeviceLog, message));
  }
}

}  // namespace

Duration TwoWaySyncPeriod() {
  return PeriodConfig(utils::kTwoWaySyncPeriodConfig, kDefaultTwoWaySyncPeriod);
}

void startSyncThread(const Context& abort, channel_manager::IConversationPort& conversation,
                     std::shared_ptr<handler::ISyncService> sync, const Clock& clock, Duration tick,
                     logger::LogReport& report) {
  Log().Info("[syncThread] start");
  Clock::TimePoint last_sync = clock.Now();
  const Duration period = TwoWaySyncPeriod();
  Log().Info("Sync period: {}", DurationText(period));

  while (!abort.WaitFor(tick)) {
    // While the device is not approved the time stays, so the sync runs at the first tick after
    // approval.
    if (sync && clock.Now() - last_sync >= period &&
        utils::GetDeviceStatus() == utils::kStatusApproved) {
      // A failed sync is logged by the sync itself and waits a full period like a good one.
      static_cast<void>(sync->SyncUser(true));
      last_sync = clock.Now();
    }
    if (utils::Flags().Get(utils::kConversationOnlineFlag) && report.NeedReport()) {
      Log().Info("!!!!!!!! really send log report once");
      sendLogReport(conversation);
      report.SetLastErrorSent(clock.Now());
    }
  }
  Log().Info("[syncThread] stopped");
}

}  // namespace corvqxia::service
