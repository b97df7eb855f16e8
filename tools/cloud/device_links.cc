#include "tools/cloud/device_links.h"

#include <algorithm>

namespace corvqxia::tools::cloud {

std::vector<std::string> SendToTenant(const DeviceRegistry& registry, DeviceLinks& links,
                                      std::string_view tenant, const std::string& envelope,
                                      std::span<const std::string> only) {
  std::vector<std::string> sent;
  for (const DeviceRecord& device : registry.List()) {
    const bool named =
        only.empty() || std::find(only.begin(), only.end(), device.DeviceUUID) != only.end();
    if (device.Tenant == tenant && named && links.Send(device.DeviceUUID, envelope)) {
      sent.push_back(device.DeviceUUID);
    }
  }
  return sent;
}

}  // namespace corvqxia::tools::cloud
