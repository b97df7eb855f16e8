#pragma once

// The emulated machine's forms of the facts of system_facts.h that belong to the machine rather
// than to the host: the firmware table (firmware_state.h) and the Windows folder (os_state.h).

#include <string>

#include "lib/platform/emulated/firmware_state.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// The machine's "windows_directory".
Result<std::string> SystemWindowsDirectory();

}  // namespace corvqxia::platform::emulated
