#pragma once

// The machine the agent runs on. On Linux this is an emulated Windows machine held in one folder,
// the machine root, named by CORVQXIA_MACHINE_ROOT (default /var/lib/corvqxia/machine).

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

std::string MachineRoot();

// The common application-data folder (C:\ProgramData on Windows; ProgramData under the machine
// root here). An error when the folder does not exist.
Result<std::string> CommonAppDataFolder();

// Computer name formats, with the values of the Windows enumeration.
enum class ComputerNameFormat {
  kNetBios = 0,
  kDnsHostname = 1,
  kPhysicalNetBios = 4,
  kPhysicalDnsHostname = 5,
};

// The computer's name in the given format, as UTF-16 text. On the emulated machine the names are
// kept in its state and seeded from the host name.
Result<std::u16string> GetComputerNameEx(ComputerNameFormat format);

}  // namespace corvqxia::platform
