#pragma once

// Facts about the computer as Windows reports them: the firmware tables, the processor cores, the
// memory status, the time since the last start and the Windows folder. On Linux the processors,
// the memory and the start time are the host's own; the firmware table and the Windows folder
// belong to the machine: the emulated machine's (emulated/firmware_state.h, emulated/os_state.h)
// or the Linux computer's (native/system_facts.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// The firmware-table provider of the raw SMBIOS data: the signature 'RSMB' read as a big-endian
// number.
inline constexpr std::uint32_t kFirmwareProviderRsmb = 0x52534D42;

// The firmware table `table_id` of `provider` (the GetSystemFirmwareTable contract): returns the
// table's size in bytes, and copies the table into `buffer` only when it fits, so a call with an
// empty buffer asks for the size. For 'RSMB' (any table id) the table is the raw SMBIOS data: an
// 8-byte header (calling method, major and minor SMBIOS version, DMI revision, then the length of
// the structure table as a little-endian 32-bit number) and the structure table. On the emulated
// machine it is the file Windows/System32/firmware/RSMB.bin under the machine root when present,
// else the host's /sys/firmware/dmi/tables; on the native machine the computer's tables, or
// synthesised ones holding its machine identifier when it has none. Errors: ERROR_NOT_FOUND when
// the machine has no SMBIOS data, ERROR_INVALID_PARAMETER for another provider, and read errors of
// the files.
Result<std::uint32_t> FirmwareTable(std::uint32_t provider, std::uint32_t table_id,
                                    std::span<std::uint8_t> buffer);

// Relationships of processor information records (LOGICAL_PROCESSOR_RELATIONSHIP).
enum class ProcessorRelationship : std::uint32_t {
  kProcessorCore = 0,
};

// The layout of a processor information record (SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX on a
// 64-bit system), all numbers little-endian. Records follow each other, each `Size` bytes long.
namespace processor_record {
inline constexpr std::size_t kRelationshipOffset = 0;  // 32-bit relationship
inline constexpr std::size_t kSizeOffset = 4;          // 32-bit size of the whole record
inline constexpr std::size_t kFlagsOffset = 8;         // byte: kFlagSmt when the core runs threads
inline constexpr std::size_t kGroupCountOffset = 30;   // 16-bit number of group affinities
inline constexpr std::size_t kGroupMaskOffset = 32;    // the group affinities, one after the other
// A group affinity: a 64-bit processor mask, the 16-bit group number and 6 reserved bytes.
inline constexpr std::size_t kGroupAffinitySize = 16;
inline constexpr std::size_t kGroupAffinityGroupOffset = 8;
inline constexpr std::uint8_t kFlagSmt = 1;
}  // namespace processor_record

// The processor information records of `relationship` (GetLogicalProcessorInformationEx): on
// success they are written to `buffer` and `length` is the number of bytes written; with a buffer
// too small for them the error is ERROR_INSUFFICIENT_BUFFER (122) and `length` the size needed.
// Processor-core records (one per core, with the logical processors that run on it) come from the
// host's CPU topology; another relationship is ERROR_INVALID_PARAMETER.
Error LogicalProcessorInformation(ProcessorRelationship relationship,
                                  std::span<std::uint8_t> buffer, std::uint32_t& length);

// The memory status record as Windows defines it (64 bytes).
struct MEMORYSTATUSEX {
  std::uint32_t dwLength;
  std::uint32_t dwMemoryLoad;
  std::uint64_t ullTotalPhys;
  std::uint64_t ullAvailPhys;
  std::uint64_t ullTotalPageFile;
  std::uint64_t ullAvailPageFile;
  std::uint64_t ullTotalVirtual;
  std::uint64_t ullAvailVirtual;
  std::uint64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// Fills `status` (GlobalMemoryStatusEx) from the host's memory; its dwLength must be set to
// sizeof(MEMORYSTATUSEX), else the error is ERROR_INVALID_PARAMETER.
Error MemoryStatus(MEMORYSTATUSEX& status);

// Milliseconds since the machine started (GetTickCount64), sleep included.
Result<std::uint64_t> TickCount64();

// The Windows folder (GetSystemWindowsDirectory), such as "C:\Windows": the emulated machine's
// "windows_directory" (emulated/os_state.h); "C:\" on the native machine, whose root file system
// is the drive C:.
Result<std::string> SystemWindowsDirectory();

}  // namespace corvqxia::platform
