#pragma once

// The SMBIOS data that the 'RSMB' firmware-table call returns, read without ever looking past the
// bytes given: the header Windows puts before the structure table, the walk over the structures,
// their strings, and the system UUID's text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/system/system_uuid.h"
#include "lib/utils/error.h"

namespace corvqxia::system {

inline constexpr std::size_t kRawSmbiosHeaderSize = 8;

// The header Windows puts before the SMBIOS structure table, and the table.
struct rawSMBIOSData {
  std::uint8_t Used20CallingMethod;
  std::uint8_t SMBIOSMajorVersion;
  std::uint8_t SMBIOSMinorVersion;
  std::uint8_t DmiRevision;
  std::uint32_t Length;                           // of the structure table
  std::span<const std::uint8_t> SMBIOSTableData;  // the `Length` bytes after the header
};

// The header and table of `buffer`, which holds what the firmware-table call returned. The error
// "GetSystemFirmwareTable: buffer too small(<needed> > <held>)" when the buffer is shorter than the
// header or than the header's Length plus 8.
Result<rawSMBIOSData> parseRawSMBIOSData(std::span<const std::uint8_t> buffer);

// One SMBIOS structure.
struct dmiHeader {
  std::uint8_t Type;
  std::uint8_t Length;  // of the formatted area, this header included
  std::uint16_t Handle;
  std::span<const std::uint8_t> data;  // from the start of this structure to the end of the table
};

// Calls `visit` with each structure of `table` in order, and the structure's size (up to the next
// structure, or to the end of the table for the last one), until `visit` returns false or the walk
// ends. A structure needs at least 4 bytes; the next one starts after this one's formatted area and
// the double zero byte that ends its strings; the walk ends when no double zero follows or nothing
// follows it.
void walkDmi(std::span<const std::uint8_t> table,
             const std::function<bool(const dmiHeader& header, std::size_t size)>& visit);

// The strings of a structure in order (the first is string number 1). A string whose end lies
// beyond the table is left out.
std::vector<std::string_view> dmiStrings(const dmiHeader& header);

// The string numbered `number`; empty for 0 or a number past the last string.
std::string dmiString(const dmiHeader& header, std::uint8_t number);

// True when the SMBIOS version stores a UUID's first three fields little-endian (2.6 and later).
bool uuidFieldsLittleEndian(std::uint8_t major, std::uint8_t minor);

// The text of an SMBIOS system UUID (`uuid`): "Not present" for sixteen 0x00 bytes, "Not settable"
// for sixteen 0xFF bytes, otherwise upper-case 8-4-4-4-12 hexadecimal, the first three fields
// little-endian from SMBIOS 2.6 on and every byte in stored order before.
std::string uuid(std::span<const std::uint8_t, 16> bytes, std::uint8_t major, std::uint8_t minor);

// The system serial number and UUID of the first system-information structure (type 1); empty texts
// when there is none. A field that lies beyond the structure's formatted area or the table gives an
// empty text.
HardwareIdInfo hardwareIdOf(const rawSMBIOSData& data);

}  // namespace corvqxia::system
