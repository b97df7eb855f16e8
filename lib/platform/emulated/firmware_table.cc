#include <boost/json/value.hpp>
#include <cerrno>

#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace emulated {
namespace {

constexpr int kFirmwareFilePermissions = 0600;
constexpr std::size_t kHeaderSize = 8;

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

std::string FirmwareTablePath() {
  return JoinPath(MachineRoot(), "Windows/System32/firmware/RSMB.bin");
}

Result<std::optional<std::vector<std::uint8_t>>> ReadFirmwareTable() {
  Result<std::string> stored = ReadFile(FirmwareTablePath());
  if (stored.ok()) {
    return std::optional<std::vector<std::uint8_t>>(std::in_place, stored->begin(), stored->end());
  }
  if (stored.error().SystemCode() != ENOENT) return stored.error();
  return HostFirmwareTable();
}

Error UpdateFirmwareTable(const std::function<Error(std::vector<std::uint8_t>& table)>& change) {
  return UpdateState(kFirmwareStateFile, [&](boost::json::value& document) {
    Result<bool> stored = PathExists(FirmwareTablePath());
    if (!stored.ok()) return stored.error();
    Result<std::optional<std::vector<std::uint8_t>>> current = ReadFirmwareTable();
    if (!current.ok()) return current.error();
    std::vector<std::uint8_t> table = current->value_or(std::vector<std::uint8_t>());
    RETURN_IF_ERROR(change(table));
    if (table.size() < kHeaderSize) {
      return Error::New("the firmware table is shorter than its 8-byte header");
    }
    if (!*stored || !document.is_object()) {
      document = boost::json::object{{"origin", current->has_value() ? "host" : "synthesised"}};
    }
    const std::string path = FirmwareTablePath();
    RETURN_IF_ERROR(CreateDirectories(path.substr(0, path.rfind('/'))));
    return WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(table.data()), table.size()),
        kFirmwareFilePermissions);
  });
}

std::vector<std::uint8_t> SynthesiseFirmwareTable(const std::array<std::uint8_t, 16>& uuid,
                                                  std::string_view serial_number) {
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
  std::vector<std::string_view> strings = {"corvqxia", "Emulated Windows machine", "1.0"};
  if (!serial_number.empty()) strings.push_back(serial_number);
  AppendStructure(table, 1, 0x0001, std::move(system), strings);

  AppendStructure(table, 127, 0xFFFF, std::vector<std::uint8_t>(4, 0), {});

  return RawSmbiosData(kSynthesisedSmbiosMajor, kSynthesisedSmbiosMinor, 0, table);
}

}  // namespace emulated

Result<std::uint32_t> FirmwareTable(std::uint32_t provider, std::uint32_t /*table_id*/,
                                    std::span<std::uint8_t> buffer) {
  if (provider != kFirmwareProviderRsmb) {
    return WindowsError("firmware table provider " + std::to_string(provider),
                        kErrorInvalidParameter);
  }
  Result<std::optional<std::vector<std::uint8_t>>> table = emulated::ReadFirmwareTable();
  if (!table.ok()) return table.error();
  if (!table->has_value()) return WindowsError("RSMB firmware table", kErrorNotFound);
  const std::vector<std::uint8_t>& bytes = **table;
  if (buffer.size() >= bytes.size()) std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return static_cast<std::uint32_t>(bytes.size());
}

}  // namespace corvqxia::platform
