// The memory status from the host: sysinfo for the totals, /proc/meminfo's MemAvailable for the
// memory that programs can still have.

#include <sys/sysinfo.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/platform/linux/posix_error.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace {

// The user address space of a 64-bit Windows process (128 TiB less 64 KiB at each end).
constexpr std::uint64_t kTotalVirtual = 0x7FFFFFFE0000;

// MemAvailable in bytes; `fallback` when the kernel does not report it.
std::uint64_t AvailableMemory(std::uint64_t fallback) {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kilobytes = 0;
    if (fields >> key >> kilobytes && key == "MemAvailable:") return kilobytes * 1024;
  }
  return fallback;
}

}  // namespace

Error MemoryStatus(MEMORYSTATUSEX& status) {
  if (status.dwLength != sizeof(MEMORYSTATUSEX)) {
    return WindowsError("GlobalMemoryStatusEx", kErrorInvalidParameter);
  }
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return PosixError("sysinfo", errno);
  const std::uint64_t unit = info.mem_unit;
  const std::uint64_t total = info.totalram * unit;
  const std::uint64_t available = AvailableMemory(info.freeram * unit);
  status.ullTotalPhys = total;
  status.ullAvailPhys = available;
  status.dwMemoryLoad =
      total == 0 ? 0 : static_cast<std::uint32_t>((total - available) * 100 / total);
  status.ullTotalPageFile = total + info.totalswap * unit;
  status.ullAvailPageFile = available + info.freeswap * unit;
  status.ullTotalVirtual = kTotalVirtual;
  status.ullAvailVirtual = kTotalVirtual;
  status.ullAvailExtendedVirtual = 0;
  return {};
}

}  // namespace corvqxia::platform
