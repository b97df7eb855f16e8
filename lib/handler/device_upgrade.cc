#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/device.h"

namespace corvqxia::handler {

void DeviceUpgrade::Handle(std::string_view data) {
  protocol::DeviceUpgrade upgrade;
  if (Error error = DecodeJson(data, upgrade)) {
    Log().Error("Fail to parse device upgrade: {}", error);
    return;
  }
  Log().Warning("Failed to update, self-update is not available yet (version {}.{}.{}-{})",
                upgrade.Major, upgrade.Minor, upgrade.Hotfix, upgrade.BuildNumber);
}

}  // namespace corvqxia::handler
