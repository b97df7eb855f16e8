#pragma once

// The emulated machine's answers to the WMI classes that differ between the machines (wmi.h), from
// its state: the operating system (os_state.h), the disks and volumes (storage_state.h).

#include <vector>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

Result<OperatingSystemFacts> OperatingSystem();

// The disks, each with the number of volume extents on it as its partitions.
Result<std::vector<DiskDriveFacts>> DiskDrives();

// The state's "volume_encryption".
Result<bool> HasVolumeEncryption();

// Every volume with its drive letter (storage_state.h's DriveLetter) and protection status.
Result<std::vector<EncryptableVolumeFacts>> EncryptableVolumes();

}  // namespace corvqxia::platform::emulated
