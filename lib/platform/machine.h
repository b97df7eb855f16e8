#pragma once

// The machine the agent runs on (machine_kind.h). One folder, the machine root, named by
// CORVQXIA_MACHINE_ROOT (default /var/lib/corvqxia/machine), holds the common application-data
// folder on both machines and the whole emulated Windows machine on the emulated one.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// The machine root: CORVQXIA_MACHINE_ROOT when set and not empty, else the default. Read at every
// call.
std::string MachineRoot();

// The common application-data folder (C:\ProgramData on Windows; ProgramData under the machine
// root here). An error with the system's code (ENOENT, ENOTDIR, ...) when it is not an existing
// folder.
Result<std::string> CommonAppDataFolder();

// Computer name formats, with the values of the Windows enumeration.
enum class ComputerNameFormat {
  kNetBios = 0,
  kDnsHostname = 1,
  kPhysicalNetBios = 4,
  kPhysicalDnsHostname = 5,
};

// The computer's name in the given format, as UTF-16 text. On the emulated machine the names are
// kept in its state (emulated/computer_name.h); a name missing there, and every name of the native
// machine, is derived from the host name: the NetBIOS formats give the host name's first label
// upper-cased and cut to 15 characters, the DNS formats that label as it is. The physical and plain
// formats give the same name. Another format value: an error with Windows' ERROR_INVALID_PARAMETER
// (87).
Result<std::u16string> GetComputerNameEx(ComputerNameFormat format);

}  // namespace corvqxia::platform
