#pragma once

// WMI queries (WQL). On Linux the machine answers the classes the agent reads: the emulated one
// from its state and the host's facts, the native one from the Linux computer's (os-release, sysfs,
// its DMI tables; native/wmi.h):
//   root\CIMV2                                   Win32_OperatingSystem (Caption, Version,
//                                                LastBootUpTime, SystemDrive, WindowsDirectory),
//                                                Win32_DiskDrive (DeviceID, SerialNumber, Model,
//                                                Caption, Size, Partitions),
//                                                Win32_ComputerSystemProduct (Caption,
//                                                Description, IdentifyingNumber, Name, SKUNumber,
//                                                Vendor, Version, UUID: from the firmware's SMBIOS
//                                                system information; none without it)
//   root\CIMV2\Security\MicrosoftVolumeEncryption Win32_EncryptableVolume (DeviceID, DriveLetter,
//                                                ProtectionStatus); the namespace is missing on a
//                                                machine without volume encryption (never on the
//                                                native machine, where it is dm-crypt's).
// Queries take the form "SELECT <*|Property, ...> FROM <Class> [WHERE <Property> =
// <'text'|number>]" (keywords, names and compared texts without regard to case). Texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// A property's value: null, a text (strings and datetimes such as "20240105083012.500000+000"), or
// an integer.
using WmiValue = std::variant<std::monostate, std::string, std::int64_t>;

struct WmiProperty {
  std::string name;
  WmiValue value;
};

// One row: the selected properties in the order of the query.
struct WmiObject {
  std::vector<WmiProperty> properties;

  // The value of the property `name` (compared without regard to case); null when absent.
  const WmiValue* Find(std::string_view name) const;
};

// Runs `query` on `wmi_namespace` (such as "root\CIMV2" or "\\.\ROOT\CIMV2\Security\..."). Errors
// carry WMI's codes: WBEM_E_INVALID_NAMESPACE (kWbemInvalidNamespace) for a namespace the machine
// does not have, WBEM_E_INVALID_CLASS for an unknown class, WBEM_E_INVALID_QUERY for a query
// outside the form above or naming an unknown property. May take long; it has no time limit of its
// own.
Result<std::vector<WmiObject>> WmiQuery(std::string_view wmi_namespace, std::string_view query);

}  // namespace corvqxia::platform
