#pragma once

// The SMBIOS data that the 'RSMB' firmware-table call returns (system_facts.h), read without ever
// looking past the bytes given: the header Windows puts before the structure table, the walk over
// the structures, their strings, the system UUID's text and the system-information structure.
// Pure decoding, the same on every platform; kept inline so that every implementation of the
// platform layer shares it.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::smbios {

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

// One SMBIOS structure.
struct dmiHeader {
  std::uint8_t Type;
  std::uint8_t Length;  // of the formatted area, this header included
  std::uint16_t Handle;
  std::span<const std::uint8_t> data;  // from the start of this structure to the end of the table
};

// The strings and the UUID of the first system-information structure (type 1). A field that lies
// beyond the structure's formatted area or the table is empty.
struct SystemInformation {
  std::string Manufacturer;
  std::string ProductName;
  std::string Version;
  std::string SerialNumber;
  std::string Uuid;  // the text of uuid()
  std::string SkuNumber;
};

namespace internal {

inline constexpr std::size_t kMinimumStructureSize = 4;
inline constexpr std::uint8_t kSystemInformationType = 1;
inline constexpr std::size_t kManufacturerOffset = 4;
inline constexpr std::size_t kProductNameOffset = 5;
inline constexpr std::size_t kVersionOffset = 6;
inline constexpr std::size_t kSerialNumberOffset = 7;
inline constexpr std::size_t kUuidOffset = 8;
inline constexpr std::size_t kUuidSize = 16;
inline constexpr std::size_t kSkuNumberOffset = 0x19;
inline constexpr char kUuidFormat[] =
    "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
    "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}";

inline bool AllBytesAre(std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

inline Error BufferTooSmall(std::size_t needed, std::size_t held) {
  return Error::New(fmt::format("GetSystemFirmwareTable: buffer too small({} > {})", needed, held));
}

}  // namespace internal

// The header and table of `buffer`, which holds what the firmware-table call returned. The error
// "GetSystemFirmwareTable: buffer too small(<needed> > <held>)" when the buffer is shorter than the
// header or than the header's Length plus 8.
inline Result<rawSMBIOSData> parseRawSMBIOSData(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kRawSmbiosHeaderSize) {
    return internal::BufferTooSmall(kRawSmbiosHeaderSize, buffer.size());
  }
  rawSMBIOSData data{};
  data.Used20CallingMethod = buffer[0];
  data.SMBIOSMajorVersion = buffer[1];
  data.SMBIOSMinorVersion = buffer[2];
  data.DmiRevision = buffer[3];
  data.Length = static_cast<std::uint32_t>(buffer[4]) | static_cast<std::uint32_t>(buffer[5]) << 8 |
                static_cast<std::uint32_t>(buffer[6]) << 16 |
                static_cast<std::uint32_t>(buffer[7]) << 24;
  const std::uint64_t needed = std::uint64_t{data.Length} + kRawSmbiosHeaderSize;
  if (needed > buffer.size()) return internal::BufferTooSmall(needed, buffer.size());
  data.SMBIOSTableData = buffer.subspan(kRawSmbiosHeaderSize, data.Length);
  return data;
}

// Calls `visit` with each structure of `table` in order, and the structure's size (up to the next
// structure, or to the end of the table for the last one), until `visit` returns false or the walk
// ends. A structure needs at least 4 bytes; the next one starts after this one's formatted area and
// the double zero byte that ends its strings; the walk ends when no double zero follows or nothing
// follows it.
inline void walkDmi(std::span<const std::uint8_t> table,
                    const std::function<bool(const dmiHeader& header, std::size_t size)>& visit) {
  std::size_t start = 0;
  while (table.size() - start >= internal::kMinimumStructureSize) {
    const std::span<const std::uint8_t> data = table.subspan(start);
    const dmiHeader header{
        data[0], data[1], static_cast<std::uint16_t>(data[2] | static_cast<unsigned>(data[3]) << 8),
        data};
    // The double zero that ends the strings: the first pair of zero bytes after the formatted area.
    std::size_t end = header.Length;
    while (end + 1 < data.size() && (data[end] != 0 || data[end + 1] != 0)) ++end;
    const bool terminated = end + 1 < data.size();
    const std::size_t size = terminated ? end + 2 : data.size();
    if (!visit(header, size) || !terminated) return;
    start += size;
  }
}

// The strings of a structure in order (the first is string number 1). A string whose end lies
// beyond the table is left out.
inline std::vector<std::string_view> dmiStrings(const dmiHeader& header) {
  std::vector<std::string_view> strings;
  const std::string_view data(reinterpret_cast<const char*>(header.data.data()),
                              header.data.size());
  std::size_t position = header.Length;
  while (position < data.size()) {
    const std::size_t zero = data.find('\0', position);
    // Unterminated within the table, or the empty string that ends the set.
    if (zero == std::string_view::npos || zero == position) break;
    strings.push_back(data.substr(position, zero - position));
    position = zero + 1;
  }
  return strings;
}

// The string numbered `number`; empty for 0 or a number past the last string.
inline std::string dmiString(const dmiHeader& header, std::uint8_t number) {
  if (number == 0) return {};
  const std::vector<std::string_view> strings = dmiStrings(header);
  return number <= strings.size() ? std::string(strings[number - 1]) : std::string();
}

// True when the SMBIOS version stores a UUID's first three fields little-endian (2.6 and later).
inline bool uuidFieldsLittleEndian(std::uint8_t major, std::uint8_t minor) {
  return major > 2 || (major == 2 && minor >= 6);
}

// The text of an SMBIOS system UUID: "Not present" for sixteen 0x00 bytes, "Not settable" for
// sixteen 0xFF bytes, otherwise upper-case 8-4-4-4-12 hexadecimal, the first three fields
// little-endian from SMBIOS 2.6 on and every byte in stored order before.
inline std::string uuid(std::span<const std::uint8_t, 16> b, std::uint8_t major,
                        std::uint8_t minor) {
  if (internal::AllBytesAre(b, 0x00)) return "Not present";
  if (internal::AllBytesAre(b, 0xFF)) return "Not settable";
  if (uuidFieldsLittleEndian(major, minor)) {
    return fmt::format(internal::kUuidFormat, b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8],
                       b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  }
  return fmt::format(internal::kUuidFormat, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8],
                     b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// The first system-information structure of `data`; none when the table has none.
inline std::optional<SystemInformation> systemInformationOf(const rawSMBIOSData& data) {
  std::optional<SystemInformation> found;
  walkDmi(data.SMBIOSTableData, [&](const dmiHeader& header, std::size_t /*size*/) {
    if (header.Type != internal::kSystemInformationType) return true;
    SystemInformation& info = found.emplace();
    // Only bytes inside both the formatted area and the table count.
    const std::size_t formatted = std::min<std::size_t>(header.Length, header.data.size());
    const auto string_at = [&](std::size_t offset) {
      return formatted > offset ? dmiString(header, header.data[offset]) : std::string();
    };
    info.Manufacturer = string_at(internal::kManufacturerOffset);
    info.ProductName = string_at(internal::kProductNameOffset);
    info.Version = string_at(internal::kVersionOffset);
    info.SerialNumber = string_at(internal::kSerialNumberOffset);
    info.SkuNumber = string_at(internal::kSkuNumberOffset);
    if (formatted >= internal::kUuidOffset + internal::kUuidSize) {
      info.Uuid = uuid(header.data.subspan<internal::kUuidOffset, internal::kUuidSize>(),
                       data.SMBIOSMajorVersion, data.SMBIOSMinorVersion);
    }
    return false;
  });
  return found;
}

}  // namespace corvqxia::platform::smbios
