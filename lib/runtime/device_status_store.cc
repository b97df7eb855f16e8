#include "lib/runtime/device_status_store.h"

#include "lib/platform/file.h"
#include "lib/runtime/files.h"
#include "lib/runtime/log.h"

namespace corvqxia::runtime {
namespace {

// Written with its final mode, so that the file is never readable by others, not even briefly.
constexpr int kPermissions = 0600;

}  // namespace

std::string DeviceStatus::GetDeviceStatus() {
  MutexLock lock(lock_);
  return status_;
}

Error DeviceStatus::ReloadDeviceStatus() {
  MutexLock lock(lock_);
  Log().Info("ReloadDeviceStatus");
  Result<std::string> path = GetDataFolder(kDeviceStatusFile);
  if (!path.ok()) return path.error();
  Result<std::string> status = platform::ReadFile(*path);
  if (!status.ok()) return status.error();
  status_ = std::move(*status);
  Log().Info("ReloadDeviceStatus success, deviceStatus = {}", status_);
  return {};
}

Error DeviceStatus::SetDeviceStatus(const std::string& status) {
  MutexLock lock(lock_);
  Log().Info("SetDeviceStatus {}", status);
  Result<std::string> path = GetDataFolder(kDeviceStatusFile);
  if (!path.ok()) return path.error();
  RETURN_IF_ERROR(WriteFile(*path, status, kPermissions));
  status_ = status;
  return {};
}

DeviceStatus& DeviceStatusStore() {
  static DeviceStatus status;
  return status;
}

}  // namespace corvqxia::runtime
