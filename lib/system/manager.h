#pragma once

// The system probes: every fact the agent reads about the computer it runs on. Each probe is
// independent, reads the machine afresh on every call (nothing is cached), changes nothing, and
// reports failure as an error value; probes may run from several threads at once.

#include <cstdint>
#include <string>

#include "lib/system/system_uuid.h"
#include "lib/system/wmi_query.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::system {

struct cpuInfo {
  std::string Name;
  std::uint32_t PhysicalCores = 0;
  std::uint32_t LogicalCores = 0;
};

struct osInfo {
  std::string Name;
  std::string Version;
};

struct storageInfo {
  std::int64_t Total = 0;  // bytes
  std::int64_t Usage = 0;  // bytes
};

class Manager final : public ISystemUuid {
 public:
  // Queries WMI through the platform with the 60-second limit.
  Manager();
  // Queries WMI through `query`, waiting at most `wmi_limit` for each answer.
  Manager(WmiQueryFunction query, Duration wmi_limit);

  // The computer's physical DNS host name.
  Result<std::string> Hostname() const;
  // "Windows" on the emulated machine, "Linux" on the native one.
  std::string Platform() const;
  // The processor's name and its physical and logical cores. The name comes from the registry;
  // failing to read it is logged and leaves it empty.
  Result<cpuInfo> CpuInfo() const;
  // The operating system's caption and version; empty texts when WMI has no row.
  Result<osInfo> OsInfo() const;
  // The total physical memory in bytes.
  Result<std::uint64_t> Memory() const;
  // The firmware's system serial number and UUID; empty texts without a system-information
  // structure.
  Result<HardwareIdInfo> HwIdInfo() const override;
  // The time of the last start, in whole seconds since 1970-01-01 UTC.
  Result<std::uint64_t> Uptime() const;
  // The system volume's total and used bytes; zeros when no volume is the system volume.
  Result<storageInfo> StorageInfo() const;
  // Whether the system drive's volume encryption is on; false without the encryption namespace.
  // WmiQueryTimeout() when WMI does not answer in time.
  Result<bool> IsDiskEncrypted() const;
  // The first IPv4 address of the first interface that is up; empty when there is none.
  Result<std::string> PrimaryIP() const;
  // The GUID in the system volume's name.
  Result<std::string> GetSystemVolumeUuid() const override;

 private:
  Result<std::vector<platform::WmiObject>> wmiQuery(const std::string& wmi_namespace,
                                                    const std::string& wql) const;

  WmiQueryFunction query_;
  Duration wmi_limit_;
};

}  // namespace corvqxia::system
