#pragma once

// The Linux host's own facts from which the emulated Windows machine is seeded or answered: its
// processors, file systems, disks, firmware tables, randomness and process environment.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/volumes.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// The name of each online logical processor, in processor order, as /proc/cpuinfo's "model name"
// holds it (an empty text where it holds none).
Result<std::vector<std::string>> HostProcessorNames();

// Total, free and available bytes of the file system that holds `path` (statvfs).
Result<DiskSpace> FileSystemSpace(const std::string& path);

// The serial number of the disk that holds `path` (sysfs "serial" of the block device or of its
// parent disk), when the host knows one.
std::optional<std::string> HostDiskSerial(const std::string& path);

// The UUID of the file system that holds `path` (its /dev/disk/by-uuid name), when the host has
// one in the 8-4-4-4-12 form.
std::optional<std::string> HostFileSystemUuid(const std::string& path);

// The raw SMBIOS data ('RSMB' table layout: 8-byte header, then the structure table) built from
// /sys/firmware/dmi/tables; none when the host has no readable tables there.
Result<std::optional<std::vector<std::uint8_t>>> HostFirmwareTable();

// Raw SMBIOS data: the 8-byte header (calling method 0, the version, the DMI revision and the
// table's length) followed by `table`.
std::vector<std::uint8_t> RawSmbiosData(std::uint8_t major, std::uint8_t minor,
                                        std::uint8_t revision, std::span<const std::uint8_t> table);

// The raw SMBIOS data for an SMBIOS entry point (the "_SM_" or "_SM3_" structure) and the
// structure table it describes; an error when the entry point is neither.
Result<std::vector<std::uint8_t>> RawSmbiosFromEntryPoint(std::span<const std::uint8_t> entry_point,
                                                          std::span<const std::uint8_t> table);

// Fills `bytes` from the system's random source.
Error RandomBytes(std::span<std::uint8_t> bytes);

// The process environment as name and value pairs, in the order the process holds them.
std::vector<std::pair<std::string, std::string>> ProcessEnvironmentEntries();

}  // namespace corvqxia::platform
