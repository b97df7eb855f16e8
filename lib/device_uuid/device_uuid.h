#pragma once

// The device signature check: at every start the agent collects a fresh signature from the
// firmware's system UUID, the serial number of the disk holding Windows and the network adapters'
// hardware addresses, compares it with the stored one by a weighted score and stores the fresh
// one. The fresh signature stays in memory for the life of the process: its BiosUuid is the
// device identity the agent connects with.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/device_uuid/signature.h"
#include "lib/platform/volumes.h"
#include "lib/utils/error.h"

namespace corvqxia::device_uuid {

// The signature file's name in the data folder.
inline constexpr char kSignatureFileName[] = "device_signature";

// The outcome of the start-up check: whether the device changed, and what went wrong.
struct [[nodiscard]] SignatureCheck {
  bool changed = false;
  Error error;
};

// The start-up check: loads the stored signature, collects a fresh one (kept as the current
// signature), compares them and saves the fresh one whatever the comparison said. A failure to load
// or collect is returned alone; a failed save is returned beside a valid `changed`.
SignatureCheck checkDeviceSignature();

// The signature collected by checkDeviceSignature; empty before it collected one.
DeviceSignature CurrentSignature();

// A fresh signature carrying `version`. Any failure of a part ends the collection with its error.
Result<DeviceSignature> CollectDeviceSignature(std::int64_t version);

// Whether the device changed from `old_signature` to `new_signature`: 50 points for the same
// BiosUuid, 25 for a hardware address in common, 25 for a disk in common; 50 or less is a change.
// Logs both signatures.
bool CompareSignature(const DeviceSignature& old_signature, const DeviceSignature& new_signature);

// The firmware's system UUID from WMI (Win32_ComputerSystemProduct), lower-cased.
Result<std::string> GetBiosUuid();

// `uuid` unchanged without a custom prefix; otherwise the 128-bit FNV-1 digest of prefix, "--"
// and `uuid`, written as a lower-case 8-4-4-4-12 UUID.
std::string mergeWithCustomPrefix(const std::string& uuid);

// The serial number of the physical disk holding the system volume (the drive of SYSTEMROOT), as
// WMI's Win32_DiskDrive gives it.
Result<std::string> GetSystemVolumeDiskUuid();

// The disk extents of the volume at `volume_path` (such as "\\?\C:"); a volume without any is an
// error.
Result<std::vector<platform::DiskExtent>> GetVolumeDiskExtents(const std::string& volume_path);

// The hardware addresses of all network interfaces that have one, up or down, in interface order,
// as lower-case hexadecimal pairs separated by colons.
Result<std::vector<std::string>> GetMacAddrs();

// The entries of `a` that also occur in `b`, in the order of `a`.
std::vector<std::string> intersection(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b);

}  // namespace corvqxia::device_uuid
