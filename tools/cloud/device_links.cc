#include "tools/cloud/device_links.h"

namespace corvqxia::tools::cloud {

std::vector<std::string> SendToTenant(const DeviceRegistry& registry, DeviceLinks& links,
                                      std::string_view tenant, const std::string& envelope) {
  std::vector<std::string> sent;
  for (const DeviceRecord& device : registry.List()) {
    if (device.Tenant == tenant && links.Send(device.DeviceUUID, envelope)) {
      sent.push_back(device.DeviceUUID);
    }
  }
  return sent;
}

}  // namespace corvqxia::tools::cloud
