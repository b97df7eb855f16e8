#pragma once

// The machine of the installation: read from the settings and made the process's machine at
// start-up, before anything that acts on the machine.

#include "lib/platform/machine_kind.h"
#include "lib/utils/error.h"

namespace corvqxia::runtime {

// Reads the settings "machine" and, for the native machine, "admin_group", and selects that
// machine (platform::SelectMachine). A missing or unknown kind, or a native machine without an
// administrators group, is an error that says how to provision, and selects nothing.
Result<platform::MachineSettings> SelectInstalledMachine();

}  // namespace corvqxia::runtime
