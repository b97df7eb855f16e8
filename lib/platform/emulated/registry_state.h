#pragma once

// The emulated machine's registry values, kept in the state file "registry.json" (see
// state_store.h): under the root's name, each key's path holds its values by name, each a text of
// type "REG_SZ" or "REG_EXPAND_SZ":
//   {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Microsoft\\Cryptography":
//                             {"MachineGuid": {"type": "REG_SZ", "data": "..."}}}}
// Stored values take precedence over the volatile hardware keys (registry.h).

#include <string_view>

#include "lib/platform/registry.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr char kRegistryStateFile[] = "registry.json";

// Sets the value `name` of the key `key_path` under HKEY_LOCAL_MACHINE, creating the key. A key or
// value already stored under another case keeps its spelling.
Error SetRegistryValue(std::string_view key_path, std::string_view name,
                       const RegistryString& value);

// Deletes the stored value `name` of the key `key_path`, and the key when no value is left.
// ERROR_FILE_NOT_FOUND (2) when no such value is stored.
Error DeleteRegistryValue(std::string_view key_path, std::string_view name);

}  // namespace corvqxia::platform::emulated
