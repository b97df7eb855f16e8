// The host's SMBIOS data from /sys/firmware/dmi/tables: the entry point gives the version, the DMI
// file is the structure table.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"

namespace corvqxia::platform {
namespace {

constexpr char kEntryPointPath[] = "/sys/firmware/dmi/tables/smbios_entry_point";
constexpr char kTablePath[] = "/sys/firmware/dmi/tables/DMI";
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

Result<std::optional<std::vector<std::uint8_t>>> HostFirmwareTable() {
  Result<std::string> entry_point = ReadFile(kEntryPointPath);
  if (!entry_point.ok()) {
    if (IsMissing(entry_point.error())) return std::optional<std::vector<std::uint8_t>>();
    return entry_point.error();
  }
  Result<std::string> table = ReadFile(kTablePath);
  if (!table.ok()) {
    if (IsMissing(table.error())) return std::optional<std::vector<std::uint8_t>>();
    return table.error();
  }
  Result<std::vector<std::uint8_t>> raw =
      RawSmbiosFromEntryPoint(Bytes(*entry_point), Bytes(*table));
  if (!raw.ok()) return raw.error();
  return std::optional<std::vector<std::uint8_t>>(std::move(*raw));
}

}  // namespace corvqxia::platform
