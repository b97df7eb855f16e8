#include "lib/platform/emulated/wmi.h"

#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/storage_state.h"

namespace corvqxia::platform::emulated {

Result<OperatingSystemFacts> OperatingSystem() {
  ASSIGN_OR_RETURN(OsState state, ReadOsState());
  return OperatingSystemFacts{std::move(state.caption), std::move(state.version),
                              std::move(state.windows_directory)};
}

Result<std::vector<DiskDriveFacts>> DiskDrives() {
  ASSIGN_OR_RETURN(StorageState state, ReadStorageState());
  std::vector<DiskDriveFacts> disks;
  for (const EmulatedDisk& disk : state.disks) {
    std::int64_t partitions = 0;
    for (const EmulatedVolume& volume : state.volumes) {
      for (const DiskExtent& extent : volume.disk_extents) {
        if (extent.disk_number == disk.number) ++partitions;
      }
    }
    disks.push_back({disk.number, disk.serial_number, disk.model, disk.size, partitions});
  }
  return disks;
}

Result<bool> HasVolumeEncryption() {
  ASSIGN_OR_RETURN(StorageState state, ReadStorageState());
  return state.volume_encryption;
}

Result<std::vector<EncryptableVolumeFacts>> EncryptableVolumes() {
  ASSIGN_OR_RETURN(StorageState state, ReadStorageState());
  std::vector<EncryptableVolumeFacts> volumes;
  for (const EmulatedVolume& volume : state.volumes) {
    volumes.push_back({volume.name, DriveLetter(volume), volume.protection_status});
  }
  return volumes;
}

}  // namespace corvqxia::platform::emulated
