// The host's SMBIOS data from the kernel's DMI tables: the entry point gives the version, the DMI
// file is the structure table; and SMBIOS data made for a computer without them.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"

namespace corvqxia::platform {
namespace {

// The firmware-table call's header: a reserved byte, the version (major, minor, revision) and the
// table's length, little-endian.
constexpr std::size_t kHeaderSize = 8;

bool StartsWith(std::span<const std::uint8_t> bytes, const char* anchor) {
  const std::size_t length = std::strlen(anchor);
  return bytes.size() >= length && std::memcmp(bytes.data(), anchor, length) == 0;
}

// True for the errors that mean "the host has no readable table".
bool IsMissing(const Error& error) {
  const std::optional<int> code = error.SystemCode();
  return code && (*code == ENOENT || *code == EACCES || *code == EPERM || *code == ENOTDIR);
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The SMBIOS structure of `type`: its formatted area (header included, length and handle filled
// in) followed by its strings and the double zero that ends them.
void AppendStructure(std::vector<std::uint8_t>& table, std::uint8_t type, std::uint16_t handle,
                     std::vector<std::uint8_t> formatted,
                     const std::vector<std::string_view>& strings) {
  formatted[0] = type;
  formatted[1] = static_cast<std::uint8_t>(formatted.size());
  formatted[2] = static_cast<std::uint8_t>(handle);
  formatted[3] = static_cast<std::uint8_t>(handle >> 8);
  table.insert(table.end(), formatted.begin(), formatted.end());
  for (const std::string_view text : strings) {
    table.insert(table.end(), text.begin(), text.end());
    table.push_back(0);
  }
  if (strings.empty()) table.push_back(0);
  table.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> RawSmbiosData(std::uint8_t major, std::uint8_t minor,
                                        std::uint8_t revision,
                                        std::span<const std::uint8_t> table) {
  const auto length = static_cast<std::uint32_t>(table.size());
  std::vector<std::uint8_t> raw(kHeaderSize + table.size());
  raw[0] = 0;
  raw[1] = major;
  raw[2] = minor;
  raw[3] = revision;
  for (int i = 0; i < 4; ++i) raw[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(table.begin(), table.end(), raw.begin() + kHeaderSize);
  return raw;
}

Result<std::vector<std::uint8_t>> RawSmbiosFromEntryPoint(std::span<const std::uint8_t> entry_point,
                                                          std::span<const std::uint8_t> table) {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t revision;
  if (StartsWith(entry_point, "_SM3_") && entry_point.size() >= 10) {
    major = entry_point[7];
    minor = entry_point[8];
    revision = entry_point[9];
  } else if (StartsWith(entry_point, "_SM_") && entry_point.size() >= 8) {
    major = entry_point[6];
    minor = entry_point[7];
    revision = 0;
  } else {
    return Error::New("SMBIOS entry point has neither the _SM_ nor the _SM3_ anchor");
  }
  return RawSmbiosData(major, minor, revision, table);
}

Result<std::optional<std::vector<std::uint8_t>>> HostFirmwareTable(
    const std::string& tables_folder) {
  Result<std::string> entry_point = ReadFile(JoinPath(tables_folder, "smbios_entry_point"));
  if (!entry_point.ok()) {
    if (IsMissing(entry_point.error())) return std::optional<std::vector<std::uint8_t>>();
    return entry_point.error();
  }
  Result<std::string> table = ReadFile(JoinPath(tables_folder, "DMI"));
  if (!table.ok()) {
    if (IsMissing(table.error())) return std::optional<std::vector<std::uint8_t>>();
    return table.error();
  }
  Result<std::vector<std::uint8_t>> raw =
      RawSmbiosFromEntryPoint(Bytes(*entry_point), Bytes(*table));
  if (!raw.ok()) return raw.error();
  return std::optional<std::vector<std::uint8_t>>(std::move(*raw));
}

std::vector<std::uint8_t> SynthesisedSmbiosData(const std::array<std::uint8_t, 16>& uuid,
                                                std::string_view serial_number,
                                                std::string_view product_name) {
  std::vector<std::uint8_t> table;
  // Firmware information: vendor, version and date strings 1-3, characteristics "not supported".
  std::vector<std::uint8_t> firmware(0x1A, 0);
  firmware[4] = 1;
  firmware[5] = 2;
  firmware[8] = 3;
  firmware[9] = 0xFF;
  firmware[10] = 0x08;
  firmware[20] = 1;
  firmware[21] = 0;
  firmware[22] = 0xFF;
  firmware[23] = 0xFF;
  AppendStructure(table, 0, 0x0000, std::move(firmware), {"corvqxia", "1.0", "01/01/2024"});

  // System information: manufacturer, product, version and serial strings 1-4, the UUID, woken by
  // the power switch.
  std::vector<std::uint8_t> system(0x1B, 0);
  system[4] = 1;
  system[5] = 2;
  system[6] = 3;
  system[7] = serial_number.empty() ? 0 : 4;
  std::copy(uuid.begin(), uuid.end(), system.begin() + 8);
  system[24] = 6;
  std::vector<std::string_view> strings = {"corvqxia", product_name, "1.0"};
  if (!serial_number.empty()) strings.push_back(serial_number);
  AppendStructure(table, 1, 0x0001, std::move(system), strings);

  AppendStructure(table, 127, 0xFFFF, std::vector<std::uint8_t>(4, 0), {});

  return RawSmbiosData(kSynthesisedSmbiosMajor, kSynthesisedSmbiosMinor, 0, table);
}

}  // namespace corvqxia::platform
