#include "lib/utils/device_status.h"

#include "lib/activity/activity.h"
#include "lib/db/clean.h"
#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/device.h"
#include "lib/quit_manager/quit_manager.h"
#include "lib/utils/flag_watcher.h"

namespace corvqxia::handler {
namespace {

// The statuses the cloud gives an approved device.
bool isApprovedReply(const std::string& status) {
  return status == "updated" || status == "non-updated";
}

// The status the cloud gives a device removed from its console.
constexpr char kConsoleRemoved[] = "console-removed";

}  // namespace

void DeviceStatus::Handle(std::string_view data) {
  protocol::DeviceStatusMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse device status: {}", error);
    return;
  }
  const std::string current = utils::GetDeviceStatus();
  std::string status = message.Status;
  if (isApprovedReply(message.Status)) {
    if (current != utils::kStatusApproved) activity::AddAgentApproved();
    if (Error error = quit_manager::Track()) Log().Error("quit_manager.Track failed {}", error);
    status = utils::kStatusApproved;
  } else if (message.Status == kConsoleRemoved) {
    quit_manager::DoQuit();
    // The clean-up logs each of its own failures.
    static_cast<void>(db::CleanUpRDBAndVDB());
    status = utils::kStatusRemoved;
  }
  if (Error error = utils::SetDeviceStatus(status)) {
    Log().Error("Fail to SetDeviceStatus: {}", error);
    return;
  }
  utils::Flags().Set({utils::kDeviceStatusReadyFlag});
}

void setDeviceStatusAndDoQuit(const std::string& status) {
  if (Error error = utils::SetDeviceStatus(status)) {
    Log().Error("SetDeviceStatus: {}", error);
  } else {
    utils::Flags().Set({utils::kDeviceStatusReadyFlag});
  }
  quit_manager::DoQuit();
}

}  // namespace corvqxia::handler
