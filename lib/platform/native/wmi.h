#pragma once

// The native machine's answers to the WMI classes that differ between the machines (wmi.h): the
// operating system from os-release(5), the physical disks and the root file system's encryption
// (native/storage.h).

#include <vector>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// Caption: os-release's NAME ("Linux" without it), Version: its VERSION_ID (empty without it),
// from /etc/os-release, else /usr/lib/os-release; the Windows folder is "C:\".
Result<OperatingSystemFacts> OperatingSystem();

Result<std::vector<DiskDriveFacts>> DiskDrives();

// Always true: volume encryption is dm-crypt, which every Linux computer has.
Result<bool> HasVolumeEncryption();

// The root file system, protected (1) when it lies on a dm-crypt device, else not (0).
Result<std::vector<EncryptableVolumeFacts>> EncryptableVolumes();

}  // namespace corvqxia::platform::native
