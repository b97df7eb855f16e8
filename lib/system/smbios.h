#pragma once

// The SMBIOS data that the 'RSMB' firmware-table call returns. The decoding itself lives in the
// platform layer (lib/platform/smbios_decoding.h), which the emulated machine's WMI shares; the
// probes use it under these names.

#include "lib/platform/smbios_decoding.h"
#include "lib/system/system_uuid.h"

namespace corvqxia::system {

using platform::smbios::dmiHeader;
using platform::smbios::dmiString;
using platform::smbios::dmiStrings;
using platform::smbios::kRawSmbiosHeaderSize;
using platform::smbios::parseRawSMBIOSData;
using platform::smbios::rawSMBIOSData;
using platform::smbios::uuid;
using platform::smbios::uuidFieldsLittleEndian;
using platform::smbios::walkDmi;

// The system serial number and UUID of the first system-information structure (type 1); empty texts
// when there is none. A field that lies beyond the structure's formatted area or the table gives an
// empty text.
HardwareIdInfo hardwareIdOf(const rawSMBIOSData& data);

}  // namespace corvqxia::system
