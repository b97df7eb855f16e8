#include <utility>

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
  const auto logFailure = [](const Error& error) {
    if (error) Log().Error("Failed to update, {}", error);
  };
  logFailure(updates_.Start(std::move(upgrade), logFailure));
}

}  // namespace corvqxia::handler
