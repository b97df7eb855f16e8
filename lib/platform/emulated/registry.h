#pragma once

// The emulated machine's registry keys (registry.h): those stored in its state
// (registry_state.h).

#include <optional>
#include <string_view>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// The stored values of the key `key_path` (trimmed); none when no stored key is that key or below
// it. kErrorFileCorrupt for a damaged state or a damaged value of that key.
Result<std::optional<RegistryValues>> RegistryKeyValues(std::string_view key_path);

}  // namespace corvqxia::platform::emulated
