#pragma once

// The registry values the agent reads. On Linux this is the machine's keys over the volatile
// hardware keys that Windows builds at every start
// (HARDWARE\DESCRIPTION\System\CentralProcessor\<n> with "ProcessorNameString", from the host's
// processors). The emulated machine's keys are the values kept in its state
// (emulated/registry_state.h); the native machine has only the machine GUID's, from its machine
// identifier (native/registry.h). Key paths and value names compare without regard to case, as in
// Windows. Texts are UTF-8.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform {

enum class RegistryRoot {
  kLocalMachine,  // HKEY_LOCAL_MACHINE
};

// The types of the text values (REG_SZ, REG_EXPAND_SZ).
enum class RegistryValueType : std::uint32_t {
  kString = 1,
  kExpandString = 2,
};

// Access rights: reading (KEY_READ) and the view selectors that may accompany it.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;

struct RegistryString {
  std::string value;
  RegistryValueType type;
};

// An open key; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // The text value `name` ("" is the key's default value), unexpanded.
  // ERROR_FILE_NOT_FOUND (2) when the key has no such value.
  virtual Result<RegistryString> GetStringValue(std::string_view name) const = 0;
};

// Opens the key at `path` (such as "SOFTWARE\Microsoft\Cryptography") under `root` with `access`.
// Errors: ERROR_FILE_NOT_FOUND (2) when the key does not exist, ERROR_ACCESS_DENIED (5) for access
// other than reading (the registry is read-only to the agent).
Result<std::unique_ptr<RegistryKey>> OpenRegistryKey(RegistryRoot root, std::string_view path,
                                                     std::uint32_t access);

}  // namespace corvqxia::platform
