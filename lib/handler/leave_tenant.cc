#include "lib/handler/leave_tenant.h"

#include "lib/db/clean.h"
#include "lib/quit_manager/quit_manager.h"
#include "lib/runtime/device_status_store.h"

namespace corvqxia::handler {

void ReleaseComputer() {
  quit_manager::DoQuit();
  static_cast<void>(db::CleanUpRDBAndVDB());
}

void LeaveTenant(const std::string& status, const std::function<void(const Error&)>& stored) {
  stored(runtime::SetDeviceStatus(status));
  ReleaseComputer();
}

}  // namespace corvqxia::handler
