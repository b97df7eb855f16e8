#include "lib/platform/native/registry.h"

#include "lib/platform/native/machine_id.h"

namespace corvqxia::platform::native {

Result<std::optional<RegistryValues>> RegistryKeyValues(std::string_view key_path) {
  if (!IsRegistryKeyOrAncestor(key_path, kMachineGuidKey)) return std::optional<RegistryValues>();
  RegistryValues values;
  if (IsRegistryKeyOrAncestor(kMachineGuidKey, key_path)) {
    ASSIGN_OR_RETURN(std::string guid, MachineIdGuid());
    values.emplace_back(kMachineGuidValue, RegistryString{guid, RegistryValueType::kString});
  }
  return std::optional<RegistryValues>(std::move(values));
}

}  // namespace corvqxia::platform::native
