#pragma once

// The device status: the one word, kept in the data folder's "device_status" file, that says in
// which stage of its life with the identity cloud the computer is.

#include <string>
#include <string_view>

#include "lib/utils/error.h"
#include "lib/utils/mutex.h"

namespace corvqxia::runtime {

inline constexpr char kStatusNewlyInstalled[] = "newly_installed";
inline constexpr char kStatusRebootNeeded[] = "reboot_needed";
inline constexpr char kStatusInit[] = "init";
inline constexpr char kStatusStaged[] = "staged";
inline constexpr char kStatusApproved[] = "approved";
inline constexpr char kStatusRestricted[] = "restricted";
inline constexpr char kStatusRemoved[] = "removed";
inline constexpr char kStatusDeviceUuidDuplicated[] = "device_uuid_duplicated";
inline constexpr char kStatusDeviceSignatureChanged[] = "device_signature_changed";
inline constexpr char kStatusUninstalling[] = "uninstalling";

inline constexpr char kDeviceStatusFile[] = "device_status";

// The statuses of a device that has left the tenant for good ("removed",
// "device_uuid_duplicated", "device_signature_changed"): it never connects again, and its user
// databases are cleared.
inline bool HasLeftTenant(std::string_view status) {
  return status == kStatusRemoved || status == kStatusDeviceUuidDuplicated ||
         status == kStatusDeviceSignatureChanged;
}

class DeviceStatus {
 public:
  // The in-memory status; "init" until the file is loaded. Never fails.
  std::string GetDeviceStatus() EXCLUDES(lock_);

  // Replaces the in-memory status with the file's content; on failure keeps it.
  Error ReloadDeviceStatus() EXCLUDES(lock_);

  // Writes the file, then the in-memory status, as one step: a reader never sees a status that is
  // not also in the file.
  Error SetDeviceStatus(const std::string& status) EXCLUDES(lock_);

 private:
  Mutex lock_;
  std::string status_ GUARDED_BY(lock_) = kStatusInit;
};

// The process's device status.
DeviceStatus& DeviceStatusStore();

inline std::string GetDeviceStatus() { return DeviceStatusStore().GetDeviceStatus(); }
inline Error ReloadDeviceStatus() { return DeviceStatusStore().ReloadDeviceStatus(); }
inline Error SetDeviceStatus(const std::string& status) {
  return DeviceStatusStore().SetDeviceStatus(status);
}

}  // namespace corvqxia::runtime
