#pragma once

// What each machine (emulated/, native/) hands the Windows-shaped functions of wmi.h, volumes.h
// and registry.h, which shape it the way Windows answers: buffer lengths, names compared without
// regard to case, WQL selection. Only lib/platform includes this header.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/registry.h"
#include "lib/platform/volumes.h"

namespace corvqxia::platform {

// A volume: its name ("\\?\Volume{GUID}\"), its mount points in order ("C:\", "C:\Data\"), the
// host folder whose file system gives its sizes, and the disk extents it occupies.
struct VolumeFacts {
  std::string name;
  std::vector<std::string> mount_points;
  std::string host_path;
  std::vector<DiskExtent> disk_extents;
};

// The operating system as Win32_OperatingSystem reports it.
struct OperatingSystemFacts {
  std::string caption;
  std::string version;
  std::string windows_directory;  // such as "C:\Windows"; its first two characters are the drive
};

// A physical disk, \\.\PHYSICALDRIVE<number>, as Win32_DiskDrive reports it.
struct DiskDriveFacts {
  std::uint32_t number = 0;
  std::string serial_number;
  std::string model;
  std::uint64_t size = 0;  // bytes
  std::int64_t partitions = 0;
};

// A volume as Win32_EncryptableVolume reports it.
struct EncryptableVolumeFacts {
  std::string device_id;                // the volume name
  std::string drive_letter;             // "C:", or empty for a volume without a drive letter
  std::uint32_t protection_status = 0;  // 0 off, 1 on, 2 unknown
};

// The text values of a registry key, by name, in order.
using RegistryValues = std::vector<std::pair<std::string, RegistryString>>;

// The key and value of the installation's machine GUID, under HKEY_LOCAL_MACHINE.
inline constexpr char kMachineGuidKey[] = "SOFTWARE\\Microsoft\\Cryptography";
inline constexpr char kMachineGuidValue[] = "MachineGuid";

// A registry key path without separators at either end.
std::string_view TrimRegistryKeyPath(std::string_view path);

// Whether the key `ancestor` is the key `path` or one above it (both trimmed), compared without
// regard to case.
bool IsRegistryKeyOrAncestor(std::string_view ancestor, std::string_view path);

}  // namespace corvqxia::platform
