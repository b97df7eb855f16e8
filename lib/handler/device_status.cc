#include "lib/activity/activity.h"
#include "lib/handler/handlers.h"
#include "lib/handler/leave_tenant.h"
#include "lib/handler/log.h"
#include "lib/protocol/device.h"
#include "lib/quit_manager/quit_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"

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
  const std::string current = runtime::GetDeviceStatus();
  std::string status = message.Status;
  if (isApprovedReply(message.Status)) {
    if (current != runtime::kStatusApproved) activity::AddAgentApproved();
    if (Error error = quit_manager::Track()) Log().Error("quit_manager.Track failed {}", error);
    status = runtime::kStatusApproved;
  } else if (message.Status == kConsoleRemoved) {
    // Unlike LeaveTenant, the computer is released before "removed" is stored, and a status that
    // cannot be stored is logged in this handler's words below.
    ReleaseComputer();
    status = runtime::kStatusRemoved;
  }
  if (Error error = runtime::SetDeviceStatus(status)) {
    Log().Error("Fail to SetDeviceStatus: {}", error);
    return;
  }
  runtime::Flags().Set({runtime::kDeviceStatusReadyFlag});
}

void noteStoredStatus(const Error& error) {
  if (error) {
    Log().Error("SetDeviceStatus: {}", error);
  } else {
    runtime::Flags().Set({runtime::kDeviceStatusReadyFlag});
  }
}

void setDeviceStatusAndDoQuit(const std::string& status) {
  noteStoredStatus(runtime::SetDeviceStatus(status));
  quit_manager::DoQuit();
}

}  // namespace corvqxia::handler
