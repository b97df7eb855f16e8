// The facts of system_facts.h that belong to the machine: the firmware table and the Windows
// folder, each in the form of the process's machine.

#include "lib/platform/system_facts.h"

#include <algorithm>

#include "lib/platform/emulated/system_facts.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/system_facts.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {

Result<std::uint32_t> FirmwareTable(std::uint32_t provider, std::uint32_t /*table_id*/,
                                    std::span<std::uint8_t> buffer) {
  if (provider != kFirmwareProviderRsmb) {
    return WindowsError("firmware table provider " + std::to_string(provider),
                        kErrorInvalidParameter);
  }
  Result<std::optional<std::vector<std::uint8_t>>> table =
      OnNativeMachine() ? native::ReadFirmwareTable() : emulated::ReadFirmwareTable();
  if (!table.ok()) return table.error();
  if (!table->has_value()) return WindowsError("RSMB firmware table", kErrorNotFound);
  const std::vector<std::uint8_t>& bytes = **table;
  if (buffer.size() >= bytes.size()) std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return static_cast<std::uint32_t>(bytes.size());
}

Result<std::string> SystemWindowsDirectory() {
  return OnNativeMachine() ? native::SystemWindowsDirectory() : emulated::SystemWindowsDirectory();
}

}  // namespace corvqxia::platform
