#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/device.h"
#include "lib/runtime/flag_watcher.h"

namespace corvqxia::handler {
namespace {

// The actions after which the next connection fetches the device's new state.
bool isStateChange(const std::string& action) {
  return action == "remove" || action == "approve" || action == "restrict" ||
         action == "unrestrict";
}

}  // namespace

void NotifyDevice::Handle(std::string_view data) {
  protocol::NotifyDeviceMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse notify device: {}", error);
    return;
  }
  if (isStateChange(message.Action)) {
    conversation_.Stop();
  } else if (message.Action == "fullsync") {
    if (!runtime::Flags().Get(runtime::kVerifierReadyFlag) || SyncService == nullptr) {
      Log().Warning("verifier DB not ready, no fullsync");
      return;
    }
    if (Error error = SyncService->SyncUser(false)) Log().Error("Fail to do Sync3, {}", error);
  } else {
    Log().Warning("Unknown notify action: {}", message.Action);
  }
}

}  // namespace corvqxia::handler
