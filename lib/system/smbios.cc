#include "lib/system/smbios.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvqxia::system {
namespace {

constexpr std::size_t kMinimumStructureSize = 4;
constexpr std::uint8_t kSystemInformationType = 1;
constexpr std::size_t kSerialNumberOffset = 7;
constexpr std::size_t kUuidOffset = 8;
constexpr std::size_t kUuidSize = 16;
constexpr char kUuidFormat[] =
    "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
    "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}";

bool AllBytesAre(std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

Error BufferTooSmall(std::size_t needed, std::size_t held) {
  return Error::New(fmt::format("GetSystemFirmwareTable: buffer too small({} > {})", needed, held));
}

}  // namespace

Result<rawSMBIOSData> parseRawSMBIOSData(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kRawSmbiosHeaderSize) {
    return BufferTooSmall(kRawSmbiosHeaderSize, buffer.size());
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
  if (needed > buffer.size()) return BufferTooSmall(needed, buffer.size());
  data.SMBIOSTableData = buffer.subspan(kRawSmbiosHeaderSize, data.Length);
  return data;
}

void walkDmi(std::span<const std::uint8_t> table,
             const std::function<bool(const dmiHeader& header, std::size_t size)>& visit) {
  std::size_t start = 0;
  while (table.size() - start >= kMinimumStructureSize) {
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

std::vector<std::string_view> dmiStrings(const dmiHeader& header) {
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

std::string dmiString(const dmiHeader& header, std::uint8_t number) {
  if (number == 0) return {};
  const std::vector<std::string_view> strings = dmiStrings(header);
  return number <= strings.size() ? std::string(strings[number - 1]) : std::string();
}

bool uuidFieldsLittleEndian(std::uint8_t major, std::uint8_t minor) {
  return major > 2 || (major == 2 && minor >= 6);
}

std::string uuid(std::span<const std::uint8_t, 16> b, std::uint8_t major, std::uint8_t minor) {
  if (AllBytesAre(b, 0x00)) return "Not present";
  if (AllBytesAre(b, 0xFF)) return "Not settable";
  if (uuidFieldsLittleEndian(major, minor)) {
    return fmt::format(kUuidFormat, b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9],
                       b[10], b[11], b[12], b[13], b[14], b[15]);
  }
  return fmt::format(kUuidFormat, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
                     b[11], b[12], b[13], b[14], b[15]);
}

HardwareIdInfo hardwareIdOf(const rawSMBIOSData& data) {
  HardwareIdInfo info;
  walkDmi(data.SMBIOSTableData, [&](const dmiHeader& header, std::size_t /*size*/) {
    if (header.Type != kSystemInformationType) return true;
    // Only bytes inside both the formatted area and the table count.
    const std::size_t formatted = std::min<std::size_t>(header.Length, header.data.size());
    if (formatted > kSerialNumberOffset) {
      info.SN = dmiString(header, header.data[kSerialNumberOffset]);
    }
    if (formatted >= kUuidOffset + kUuidSize) {
      info.Uuid = uuid(header.data.subspan<kUuidOffset, kUuidSize>(), data.SMBIOSMajorVersion,
                       data.SMBIOSMinorVersion);
    }
    return false;
  });
  return info;
}

}  // namespace corvqxia::system
