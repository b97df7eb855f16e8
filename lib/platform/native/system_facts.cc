#include "lib/platform/native/system_facts.h"

#include <array>
#include <utility>

#include "lib/platform/linux/host_facts.h"
#include "lib/platform/native/facts_root.h"
#include "lib/platform/native/machine_id.h"
#include "lib/platform/native/volumes.h"

namespace corvqxia::platform::native {
namespace {

constexpr char kProductName[] = "Linux computer without SMBIOS tables";

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> ReadFirmwareTable() {
  ASSIGN_OR_RETURN(std::optional<std::vector<std::uint8_t>> host,
                   HostFirmwareTable(FactsPath(kHostFirmwareTablesFolder)));
  if (host.has_value()) return host;
  ASSIGN_OR_RETURN(auto id, MachineId());
  // SMBIOS stores the UUID's first three fields little-endian: stored so, the UUID reads as the
  // identifier's text.
  const std::array<std::uint8_t, 16> uuid = {id[3],  id[2],  id[1],  id[0], id[5],  id[4],
                                             id[7],  id[6],  id[8],  id[9], id[10], id[11],
                                             id[12], id[13], id[14], id[15]};
  return std::optional<std::vector<std::uint8_t>>(SynthesisedSmbiosData(uuid, "", kProductName));
}

Result<std::string> SystemWindowsDirectory() { return std::string(kSystemDriveRoot); }

}  // namespace corvqxia::platform::native
