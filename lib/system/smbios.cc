#include "lib/system/smbios.h"

#include <optional>
#include <utility>

namespace corvqxia::system {

HardwareIdInfo hardwareIdOf(const rawSMBIOSData& data) {
  std::optional<platform::smbios::SystemInformation> system =
      platform::smbios::systemInformationOf(data);
  if (!system) return {};
  return {std::move(system->SerialNumber), std::move(system->Uuid)};
}

}  // namespace corvqxia::system
