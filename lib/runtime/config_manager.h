#pragma once

// Settings: one file per key in the data folder, whose whole content, byte for byte, is the
// value. Values are cached after the first successful read.

#include <string>
#include <unordered_map>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"

namespace corvqxia::runtime {

// Setting keys.
inline constexpr char kTenantConfig[] = "tenant";
inline constexpr char kDomainConfig[] = "domain";
inline constexpr char kReportStatusPeriodConfig[] = "report_status_period";
inline constexpr char kTwoWaySyncPeriodConfig[] = "2way_sync_period";
inline constexpr char kLoginTimeoutConfig[] = "login_timeout";
inline constexpr char kAgentVersionConfig[] = "agent_version";
inline constexpr char kFileProtectionConfig[] = "file_protection";
// The machine the installation manages, "native" or "emulated" (platform/machine_kind.h), and the
// Linux group that stands for the administrators group on the native one.
inline constexpr char kMachineConfig[] = "machine";
inline constexpr char kAdminGroupConfig[] = "admin_group";
// "1" lets the self-update download over plain HTTP (a test cloud without TLS); HTTPS otherwise.
inline constexpr char kUpdateAllowHttpConfig[] = "update_allow_http";

class ConfigManager {
 public:
  // The cached value, else the file's content, cached. A failed read is returned and caches
  // nothing, so the next call reads the file again.
  Result<std::string> GetConfig(const std::string& key) EXCLUDES(lock_);

  // The value parsed whole as a base-10 integer with optional sign; `fallback` on any error.
  long long GetIntConfig(const std::string& key, long long fallback) EXCLUDES(lock_);

  // Writes the file (mode 0600) and, on success, the cache.
  Error SetConfig(const std::string& key, const std::string& value) EXCLUDES(lock_);

 private:
  Result<std::string> reloadConfig(const std::string& key) REQUIRES(lock_);

  Mutex lock_;
  std::unordered_map<std::string, std::string> configs_ GUARDED_BY(lock_);
};

// The process's settings.
ConfigManager& Configs();

inline Result<std::string> GetConfig(const std::string& key) { return Configs().GetConfig(key); }
inline long long GetIntConfig(const std::string& key, long long fallback) {
  return Configs().GetIntConfig(key, fallback);
}
inline Error SetConfig(const std::string& key, const std::string& value) {
  return Configs().SetConfig(key, value);
}

// The longest period a setting can give: 30 days. A period is only the pause between two runs of
// a worker, so a longer one would change nothing an administrator could notice (a connection
// rarely lasts as long, and each new one reports at once), while the cap keeps every wait and
// every "now + period" far from the limits of the clocks.
inline constexpr Duration kLongestPeriod = std::chrono::hours(24 * 30);

// The setting `key` as a number of seconds; `fallback` when it is missing or below 5 seconds;
// kLongestPeriod when above it.
Duration PeriodConfig(const std::string& key, Duration fallback);

}  // namespace corvqxia::runtime
