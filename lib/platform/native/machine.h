#pragma once

// The native machine's computer names: those Windows derives from the host name (as the emulated
// machine derives a name nobody stored, emulated/computer_name.h).

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The host name's first label upper-cased and cut to 15 characters when `netbios`, else the first
// label as it is. The host name is the kernel's (/proc/sys/kernel/hostname).
Result<std::string> ComputerName(bool netbios);

}  // namespace corvqxia::platform::native
