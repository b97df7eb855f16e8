#pragma once

// The native machine's registry keys (registry.h). The one key with a Linux meaning that the agent
// reads is the machine GUID's, "SOFTWARE\Microsoft\Cryptography" with "MachineGuid": the machine
// identifier (machine_id.h). Every other key is missing (ERROR_FILE_NOT_FOUND), so that callers
// take the way they take on a Windows machine without it; the processors' hardware keys come from
// the host on both machines (registry.cc).

#include <optional>
#include <string_view>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The values of the key `key_path` (trimmed): "MachineGuid" for the machine GUID's key, none for
// the keys above it; no key otherwise. The machine identifier's read error for the GUID's key.
Result<std::optional<RegistryValues>> RegistryKeyValues(std::string_view key_path);

}  // namespace corvqxia::platform::native
