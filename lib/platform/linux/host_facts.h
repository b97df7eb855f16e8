#pragma once

// The Linux host's own facts from which the emulated Windows machine is seeded or answered: its
// processors, file systems, disks, firmware tables, randomness and process environment.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The serial number of the disk whose sysfs folder is `disk_folder` (such as /sys/block/sda): its
// "serial" or "device/serial" file, when either holds one.
std::optional<std::string> BlockDeviceSerial(const std::string& disk_folder);

// The text of the file `path` without the white space around it (a sysfs or /proc value).
Result<std::string> ReadTrimmedFile(const std::string& path);

// Whether `text` is a UUID in the 8-4-4-4-12 hexadecimal form.
bool IsUuidText(std::string_view text);

// The UUID of the file system that holds `path` (its /dev/disk/by-uuid name), when the host has
// one in the 8-4-4-4-12 form.
std::optional<std::string> HostFileSystemUuid(const std::string& path);

// The raw SMBIOS data ('RSMB' table layout: 8-byte header, then the structure table) built from
// the tables in `tables_folder` (the kernel's /sys/firmware/dmi/tables); none when there are no
// readable tables there.
inline constexpr char kHostFirmwareTablesFolder[] = "/sys/firmware/dmi/tables";
Result<std::optional<std::vector<std::uint8_t>>> HostFirmwareTable(
    const std::string& tables_folder = kHostFirmwareTablesFolder);

// Raw SMBIOS data: the 8-byte header (calling method 0, the version, the DMI revision and the
// table's length) followed by `table`.
std::vector<std::uint8_t> RawSmbiosData(std::uint8_t major, std::uint8_t minor,
                                        std::uint8_t revision, std::span<const std::uint8_t> table);

// The raw SMBIOS data for an SMBIOS entry point (the "_SM_" or "_SM3_" structure) and the
// structure table it describes; an error when the entry point is neither.
Result<std::vector<std::uint8_t>> RawSmbiosFromEntryPoint(std::span<const std::uint8_t> entry_point,
                                                          std::span<const std::uint8_t> table);

// The SMBIOS version of synthesised data.
inline constexpr std::uint8_t kSynthesisedSmbiosMajor = 3;
inline constexpr std::uint8_t kSynthesisedSmbiosMinor = 3;

// Complete raw SMBIOS data of the synthesised version, for a computer without firmware tables:
// firmware information (type 0), system information (type 1) holding `uuid` (stored as given, so
// its first three fields read little-endian), `product_name` and `serial_number` (none when
// empty), and the end of the table (type 127).
std::vector<std::uint8_t> SynthesisedSmbiosData(const std::array<std::uint8_t, 16>& uuid,
                                                std::string_view serial_number,
                                                std::string_view product_name);

// Fills `bytes` from the system's random source.
Error RandomBytes(std::span<std::uint8_t> bytes);

// The process environment as name and value pairs, in the order the process holds them.
std::vector<std::pair<std::string, std::string>> ProcessEnvironmentEntries();

}  // namespace corvqxia::platform
