#include <boost/json/value.hpp>
#include <cerrno>

#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr int kFirmwareFilePermissions = 0600;
constexpr std::size_t kHeaderSize = 8;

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
  return SynthesisedSmbiosData(uuid, serial_number, "Emulated Windows machine");
}

}  // namespace corvqxia::platform::emulated
