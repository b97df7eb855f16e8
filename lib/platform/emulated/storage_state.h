#pragma once

// The emulated machine's storage: its physical disks, its volumes and whether it has volume
// encryption, kept in the state file "storage.json" (see state_store.h). A missing file is a
// machine without disks or volumes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/platform/volumes.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr char kStorageStateFile[] = "storage.json";

// A physical disk, \\.\PHYSICALDRIVE<number>.
struct EmulatedDisk {
  std::uint32_t number = 0;   // "number"
  std::string serial_number;  // "serial_number"
  std::string model;          // "model"
  std::uint64_t size = 0;     // "size", bytes
};

struct EmulatedVolume {
  std::string name;                       // "name": "\\?\Volume{GUID}\"
  std::vector<std::string> mount_points;  // "mount_points": such as "C:\"
  // "host_folder": the host folder whose file system gives the volume's sizes, relative to the
  // machine root ("" is the machine root itself).
  std::string host_folder;
  std::vector<DiskExtent>
      disk_extents;  // "disk_extents": disk_number, starting_offset, extent_length
  // "protection_status": the encryptable volume's ProtectionStatus (0 off, 1 on, 2 unknown).
  std::uint32_t protection_status = 0;
};

struct StorageState {
  // "volume_encryption": false for a machine without the encryptable-volume WMI namespace.
  bool volume_encryption = true;
  std::vector<EmulatedDisk> disks;      // "disks", in disk order
  std::vector<EmulatedVolume> volumes;  // "volumes", in the order the volume walk gives them
};

Result<StorageState> ReadStorageState();

// Changes the state under the state lock and writes the whole state back.
Error UpdateStorageState(const std::function<Error(StorageState&)>& change);

// The drive letter of the volume ("C:") when its first mount point is a drive's root ("C:\"), else
// empty.
std::string DriveLetter(const EmulatedVolume& volume);

}  // namespace corvqxia::platform::emulated
