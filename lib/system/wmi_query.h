#pragma once

// WMI queries of the system probes: each runs on a worker of its own while the caller waits at
// most a time limit (60 seconds in the agent); when the limit passes the caller gets
// WmiQueryTimeout() and the worker's late result is dropped. The worker lives on until WMI
// answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/platform/wmi.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::system {

inline constexpr Duration kWmiQueryLimit = std::chrono::seconds(60);

// The default namespace and the volume-encryption namespace.
inline constexpr char kDefaultWmiNamespace[] = "root\\CIMV2";
inline constexpr char kVolumeEncryptionNamespace[] =
    "\\\\.\\ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";

// Runs a query (namespace, WQL text); platform::WmiQuery in the agent.
using WmiQueryFunction = std::function<Result<std::vector<platform::WmiObject>>(
    const std::string& wmi_namespace, const std::string& query)>;

// The error of a query that did not answer within its limit; one shared instance.
const Error& WmiQueryTimeout();

// Runs `query` on a worker of its own and waits at most `limit` (negative: no limit) for it.
Result<std::vector<platform::WmiObject>> queryWithLimit(const WmiQueryFunction& query,
                                                        const std::string& wmi_namespace,
                                                        const std::string& wql, Duration limit);

// WMI result records, fields in query order.
struct Win32_OperatingSystem {
  std::string Caption;
  std::string LastBootUpTime;
  std::string Version;
  std::string SystemDrive;
};

struct Win32_EncryptableVolume {
  std::uint32_t ProtectionStatus = 0;
};

// "SELECT Caption, LastBootUpTime, Version, SystemDrive FROM Win32_OperatingSystem".
std::string operatingSystemQuery();
// "SELECT ProtectionStatus FROM Win32_EncryptableVolume WHERE DriveLetter = '<drive>'".
std::string encryptableVolumeQuery(const std::string& drive);

// A row as a record: a missing or null property leaves its field empty (0); a value of another type
// is an error.
Result<Win32_OperatingSystem> decodeOperatingSystem(const platform::WmiObject& row);
Result<Win32_EncryptableVolume> decodeEncryptableVolume(const platform::WmiObject& row);

}  // namespace corvqxia::system
