#pragma once

// Changes to the emulated machine's SMBIOS data (the 'RSMB' table layout: 8-byte header, then the
// structure table), made on the first system-information structure (type 1).

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::tools::machine {

// Stores the system UUID given as text (8-4-4-4-12 hexadecimal in either case, "Not present" or
// "Not settable") so that it reads back as that text under the table's SMBIOS version.
Error SetFirmwareUuid(std::vector<std::uint8_t>& raw, std::string_view text);

// Makes `serial_number` the system serial number: replaces the string the structure names, or adds
// one; an empty text leaves the structure naming no string.
Error SetFirmwareSerialNumber(std::vector<std::uint8_t>& raw, std::string_view serial_number);

// Sets the SMBIOS version of the header. The stored UUID bytes stay, so the UUID's text follows
// the byte order of the new version.
Error SetSmbiosVersion(std::vector<std::uint8_t>& raw, std::uint8_t major, std::uint8_t minor);

}  // namespace corvqxia::tools::machine
