#include "lib/platform/emulated/machine_init.h"

#include <fmt/format.h>

#include <array>
#include <boost/json/value.hpp>

#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/linux/host_name.h"
#include "lib/platform/machine.h"
#include "lib/platform/machine_facts.h"
#include "lib/platform/registry.h"

namespace corvqxia::platform::emulated {
namespace {

// Where the system volume starts on its disk, as Windows lays out a disk.
constexpr std::int64_t kSystemVolumeOffset = 1 << 20;

Result<std::array<std::uint8_t, 16>> RandomUuidBytes() {
  std::array<std::uint8_t, 16> bytes{};
  RETURN_IF_ERROR(RandomBytes(bytes));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

// A random version-4 GUID in the lower-case 8-4-4-4-12 form.
Result<std::string> RandomGuid() {
  Result<std::array<std::uint8_t, 16>> b = RandomUuidBytes();
  if (!b.ok()) return b.error();
  const auto& u = *b;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
      u[15]);
}

// A random serial number of 16 upper-case hexadecimal digits.
Result<std::string> RandomSerialNumber() {
  std::array<std::uint8_t, 8> bytes{};
  RETURN_IF_ERROR(RandomBytes(bytes));
  std::string serial;
  for (const std::uint8_t byte : bytes) serial += fmt::format("{:02X}", byte);
  return serial;
}

Error InitComputerNames() {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kComputerStateFile));
  ASSIGN_OR_RETURN(boost::json::object names, DocumentObject(document, kComputerStateFile));
  if (names.contains(kNetBiosNameKey) && names.contains(kDnsHostnameKey)) return {};

  ASSIGN_OR_RETURN(std::string host_name, HostName());
  const ComputerNames seeded = SeedComputerNames(host_name);
  return UpdateState(kComputerStateFile, [&](boost::json::value& stored) {
    ASSIGN_OR_RETURN(boost::json::object object, DocumentObject(stored, kComputerStateFile));
    object.emplace(kNetBiosNameKey, seeded.netbios_name);
    object.emplace(kDnsHostnameKey, seeded.dns_hostname);
    stored = std::move(object);
    return Error();
  });
}

Error InitOs() {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kOsStateFile));
  ASSIGN_OR_RETURN(boost::json::object object, DocumentObject(document, kOsStateFile));
  if (object.contains("caption") && object.contains("version") &&
      object.contains("windows_directory")) {
    return {};
  }
  // Writing the state back spells out the defaults of the missing keys.
  return UpdateOsState([](OsState&) { return Error(); });
}

Error InitRegistry() {
  Result<std::unique_ptr<RegistryKey>> key =
      OpenRegistryKey(RegistryRoot::kLocalMachine, kMachineGuidKey, kKeyRead);
  if (key.ok() && (*key)->GetStringValue(kMachineGuidValue).ok()) return {};
  ASSIGN_OR_RETURN(std::string guid, RandomGuid());
  return SetRegistryValue(kMachineGuidKey, kMachineGuidValue,
                          RegistryString{guid, RegistryValueType::kString});
}

Error InitStorage() {
  ASSIGN_OR_RETURN(StorageState current, ReadStorageState());
  if (!current.disks.empty() && !current.volumes.empty()) return {};

  ASSIGN_OR_RETURN(OsState os, ReadOsState());
  const std::string root = MachineRoot();
  ASSIGN_OR_RETURN(DiskSpace space, FileSystemSpace(root));
  std::optional<std::string> serial = HostDiskSerial(root);
  if (!serial) {
    ASSIGN_OR_RETURN(std::string random, RandomSerialNumber());
    serial = random;
  }
  std::optional<std::string> volume_guid = HostFileSystemUuid(root);
  if (!volume_guid) {
    ASSIGN_OR_RETURN(std::string random, RandomGuid());
    volume_guid = random;
  }

  return UpdateStorageState([&](StorageState& state) {
    if (state.disks.empty()) {
      state.disks.push_back(
          EmulatedDisk{0, *serial, kInitialDiskModel, space.total_bytes + kSystemVolumeOffset});
    }
    if (state.volumes.empty()) {
      EmulatedVolume volume;
      volume.name = "\\\\?\\Volume{" + *volume_guid + "}\\";
      volume.mount_points = {SystemDrive(os) + "\\"};
      volume.disk_extents = {DiskExtent{state.disks.front().number, kSystemVolumeOffset,
                                        static_cast<std::int64_t>(space.total_bytes)}};
      state.volumes.push_back(std::move(volume));
    }
    return Error();
  });
}

Error InitFirmware() {
  ASSIGN_OR_RETURN(std::optional<std::vector<std::uint8_t>> table, ReadFirmwareTable());
  if (table.has_value()) return {};
  Result<std::array<std::uint8_t, 16>> uuid = RandomUuidBytes();
  if (!uuid.ok()) return uuid.error();
  ASSIGN_OR_RETURN(std::string serial, RandomSerialNumber());
  return UpdateFirmwareTable([&](std::vector<std::uint8_t>& current) {
    // Another writer may have made one meanwhile.
    if (current.empty()) current = SynthesiseFirmwareTable(*uuid, serial);
    return Error();
  });
}

}  // namespace

Error InitMachine() {
  const std::string root = MachineRoot();
  RETURN_IF_ERROR(CreateDirectories(JoinPath(root, "ProgramData")));
  RETURN_IF_ERROR(CreateDirectories(StateFolder()));
  for (Error (*step)() :
       {InitComputerNames, InitOs, InitRegistry, InitStorage, InitFirmware, InitAccounts}) {
    RETURN_IF_ERROR(step());
  }
  return {};
}

}  // namespace corvqxia::platform::emulated
