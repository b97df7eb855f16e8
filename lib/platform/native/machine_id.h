#pragma once

// The Linux computer's machine identifier (/etc/machine-id, machine-id(5)): 128 random bits drawn
// when the system was installed, the installation's identity on Linux as MachineGuid is on
// Windows.

#include <array>
#include <cstdint>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The identifier's 16 bytes, in the order the file writes them.
Result<std::array<std::uint8_t, 16>> MachineId();

// The identifier as a GUID text, lower case: "0123abcd-..." (8-4-4-4-12 hexadecimal digits in the
// order the file writes them).
Result<std::string> MachineIdGuid();

}  // namespace corvqxia::platform::native
