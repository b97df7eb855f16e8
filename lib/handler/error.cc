#include "lib/handler/handlers.h"
#include "lib/handler/leave_tenant.h"
#include "lib/handler/log.h"
#include "lib/protocol/device.h"
#include "lib/runtime/device_status_store.h"

namespace corvqxia::handler {
namespace {

// The codes of the "error" channel that the device acts on.
constexpr std::int64_t kCodeRemoved = 3;
constexpr std::int64_t kCodeDeviceUuidDuplicated = 4;
constexpr std::int64_t kCodeRestricted = 5;

}  // namespace

void ErrorHandler::Handle(std::string_view data) {
  protocol::ErrorMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse error: {}", error);
    return;
  }
  switch (message.Code) {
    case kCodeRemoved:
    case kCodeDeviceUuidDuplicated:
      LeaveTenant(message.Code == kCodeRemoved ? runtime::kStatusRemoved
                                               : runtime::kStatusDeviceUuidDuplicated,
                  noteStoredStatus);
      conversation_.Stop();
      break;
    case kCodeRestricted:
      // Restricted, the device stays in its tenant: its users' data is kept.
      setDeviceStatusAndDoQuit(runtime::kStatusRestricted);
      break;
    default:
      Log().Warning("Unknown error code: {}", message.Code);
  }
}

}  // namespace corvqxia::handler
