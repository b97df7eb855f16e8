#pragma once

// The registry values that tell machines with the same firmware UUID apart: the administrator's
// custom prefix and the Windows installation's machine GUID.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::device_uuid {

// The key and value of the custom prefix, under the local-machine root.
inline constexpr char kCustomPrefixKey[] = "SOFTWARE\\Corvanta\\RUDuruvadiDididOdirer";
inline constexpr char kCustomPrefixValue[] = "CustomUUIDPrefix";
// The value that stands for the machine GUID, compared upper-cased.
inline constexpr char kMachineGuidPlaceholder[] = "%CORVMACHINEGUID%";
// The key and value of the machine GUID, under the local-machine root.
inline constexpr char kCryptographyKey[] = "SOFTWARE\\Microsoft\\Cryptography";
inline constexpr char kMachineGuidValue[] = "MachineGuid";

// The custom prefix: the machine GUID when the value is the placeholder, else the value with its
// environment references expanded. Never fails: every problem is logged and gives "".
std::string GetCustomBiosUUIDPrefix();

// The Windows installation's machine GUID.
Result<std::string> GetMachineGuid();

}  // namespace corvqxia::device_uuid
