#pragma once

// The native machine's forms of the facts of system_facts.h that differ from the emulated
// machine's: the firmware table and the Windows folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The computer's raw SMBIOS data, from its DMI tables (/sys/firmware/dmi/tables). A computer
// without them (some virtual machines, most ARM boards) shows synthesised data whose system UUID
// is its machine identifier (machine_id.h), so that the firmware's identity stays that of the
// installation; an error only when neither can be read.
Result<std::optional<std::vector<std::uint8_t>>> ReadFirmwareTable();

// "C:\": the root file system stands for the drive C: (volumes.h), which holds the operating
// system, so the Windows folder the agent asks for is the drive's root.
Result<std::string> SystemWindowsDirectory();

}  // namespace corvqxia::platform::native
