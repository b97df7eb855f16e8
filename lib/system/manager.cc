#include "lib/system/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/platform/machine.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/network.h"
#include "lib/platform/registry.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/volumes.h"
#include "lib/platform/windows_error.h"
#include "lib/system/log.h"
#include "lib/system/primary_ip.h"
#include "lib/system/processor_records.h"
#include "lib/system/smbios.h"
#include "lib/utils/clock.h"
#include "lib/utils/utf16.h"

namespace corvqxia::system {
namespace {

constexpr char kWindowsPlatform[] = "Windows";
constexpr char kLinuxPlatform[] = "Linux";
constexpr char kDefaultSystemDrive[] = "C:";
constexpr char kProcessorKey[] = "Hardware\\Description\\System\\CentralProcessor\\0";
constexpr char kProcessorNameValue[] = "ProcessorNameString";
constexpr std::uint32_t kProcessorKeyAccess = 0x20019;
constexpr std::size_t kVolumeNameBufferLength = 50;
constexpr std::size_t kMountPointBufferLength = 1024;
// A volume name "\\?\Volume{GUID}\" holds its 36-character GUID from character 11 on.
constexpr std::size_t kVolumeNameMinimumLength = 49;
constexpr std::size_t kVolumeGuidStart = 11;
constexpr std::size_t kVolumeGuidLength = 36;

// The system drive ("C:"): the first two characters of the Windows folder. On failure the error,
// logged, comes with "C:"; "C:" is also the drive when the folder's name is shorter than that.
std::pair<std::string, Error> getSystemDrive() {
  Result<std::string> folder = platform::SystemWindowsDirectory();
  if (!folder.ok()) {
    Log().Error("GetSystemWindowsDirectory: {}", folder.error());
    return {kDefaultSystemDrive, folder.error()};
  }
  return {folder->size() >= 2 ? folder->substr(0, 2) : kDefaultSystemDrive, Error()};
}

// Calls `visit` with each volume name in enumeration order until it returns false.
Error enumVolume(const std::function<bool(const std::string& volume)>& visit) {
  Result<std::unique_ptr<platform::VolumeSearch>> search = platform::OpenVolumeSearch();
  if (!search.ok()) return search.error();
  for (;;) {
    Result<std::string> volume = (*search)->Next(kVolumeNameBufferLength);
    if (!volume.ok()) {
      if (volume.error().SystemCode() == platform::kErrorNoMoreFiles) return {};
      return volume.error();
    }
    if (!visit(*volume)) return {};
  }
}

// The first mount point of `volume`; empty for a volume without any.
Result<std::string> getVolumeMountPoint(const std::string& volume) {
  Result<std::vector<std::string>> mount_points =
      platform::VolumeMountPoints(volume, kMountPointBufferLength);
  if (!mount_points.ok()) return mount_points.error();
  return mount_points->empty() ? std::string() : mount_points->front();
}

// Calls `visit` with each volume, in enumeration order, whose first mount point begins with
// `drive`, until it returns false. A volume whose mount points cannot be read is logged and
// passed over.
Error enumSystemVolumes(
    const std::string& drive,
    const std::function<bool(const std::string& volume, const std::string& mount_point)>& visit) {
  return enumVolume([&](const std::string& volume) {
    Result<std::string> mount_point = getVolumeMountPoint(volume);
    if (!mount_point.ok()) {
      Log().Error("getVolumeMountPoint '{}'", mount_point.error());
      return true;
    }
    if (!mount_point->starts_with(drive)) return true;
    return visit(volume, *mount_point);
  });
}

Result<std::string> getPrimaryIP() {
  Result<std::vector<platform::NetworkInterface>> interfaces = platform::NetworkInterfaces();
  if (!interfaces.ok()) {
    return Error::New(fmt::format("failed to get Primary IP, {}", interfaces.error()));
  }
  return primaryIPOf(*interfaces, platform::InterfaceAddresses);
}

}  // namespace

Manager::Manager() : Manager(platform::WmiQuery, kWmiQueryLimit) {}

Manager::Manager(WmiQueryFunction query, Duration wmi_limit)
    : query_(std::move(query)), wmi_limit_(wmi_limit) {}

Result<std::vector<platform::WmiObject>> Manager::wmiQuery(const std::string& wmi_namespace,
                                                           const std::string& wql) const {
  return queryWithLimit(query_, wmi_namespace, wql, wmi_limit_);
}

Result<std::string> Manager::Hostname() const {
  Result<std::u16string> name =
      platform::GetComputerNameEx(platform::ComputerNameFormat::kPhysicalDnsHostname);
  if (!name.ok()) return name.error();
  return Utf16ToUtf8(*name);
}

std::string Manager::Platform() const {
  return platform::OnNativeMachine() ? kLinuxPlatform : kWindowsPlatform;
}

Result<cpuInfo> Manager::CpuInfo() const {
  cpuInfo info;
  Result<std::unique_ptr<platform::RegistryKey>> key = platform::OpenRegistryKey(
      platform::RegistryRoot::kLocalMachine, kProcessorKey, kProcessorKeyAccess);
  if (!key.ok()) {
    Log().Warning("open CentralProcessor: {}", key.error());
  } else if (Result<platform::RegistryString> name = (*key)->GetStringValue(kProcessorNameValue);
             !name.ok()) {
    Log().Warning("get ProcessorNameString: {}", name.error());
  } else {
    info.Name = std::move(name->value);
  }

  std::uint32_t length = 0;
  const Error dry_run = platform::LogicalProcessorInformation(
      platform::ProcessorRelationship::kProcessorCore, {}, length);
  if (dry_run.ok()) return Error::New("no cpu info");
  if (dry_run.SystemCode() != platform::kErrorInsufficientBuffer) return dry_run;
  std::vector<std::uint8_t> records(length);
  RETURN_IF_ERROR(platform::LogicalProcessorInformation(
      platform::ProcessorRelationship::kProcessorCore, records, length));
  Result<processorCounts> counts = countProcessors(
      std::span<const std::uint8_t>(records).first(std::min<std::size_t>(length, records.size())));
  if (!counts.ok()) return counts.error();
  info.PhysicalCores = counts->PhysicalCores;
  info.LogicalCores = counts->LogicalCores;
  return info;
}

Result<osInfo> Manager::OsInfo() const {
  Result<std::vector<platform::WmiObject>> rows =
      wmiQuery(kDefaultWmiNamespace, operatingSystemQuery());
  if (!rows.ok()) return rows.error();
  if (rows->empty()) {
    Log().Error("OsInfo: no data");
    return osInfo{};
  }
  Result<Win32_OperatingSystem> os = decodeOperatingSystem(rows->front());
  if (!os.ok()) return os.error();
  return osInfo{std::move(os->Caption), std::move(os->Version)};
}

Result<std::uint64_t> Manager::Memory() const {
  platform::MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  RETURN_IF_ERROR(platform::MemoryStatus(status));
  return status.ullTotalPhys;
}

Result<HardwareIdInfo> Manager::HwIdInfo() const {
  Result<std::uint32_t> size = platform::FirmwareTable(platform::kFirmwareProviderRsmb, 0, {});
  if (!size.ok()) return Error::Prefix("GetSystemFirmwareTable dry run", size.error());
  if (*size < kRawSmbiosHeaderSize) {
    return Error::Prefix("GetSystemFirmwareTable dry run",
                         Error::New(fmt::format("a table of {} bytes has no header", *size)));
  }
  std::vector<std::uint8_t> buffer(*size);
  Result<std::uint32_t> written =
      platform::FirmwareTable(platform::kFirmwareProviderRsmb, 0, buffer);
  if (!written.ok()) return Error::Prefix("GetSystemFirmwareTable", written.error());
  if (*written > buffer.size()) {
    return Error::New(
        fmt::format("GetSystemFirmwareTable: buffer too small({} > {})", *written, buffer.size()));
  }
  Result<rawSMBIOSData> data =
      parseRawSMBIOSData(std::span<const std::uint8_t>(buffer).first(*written));
  if (!data.ok()) return data.error();
  return hardwareIdOf(*data);
}

Result<std::uint64_t> Manager::Uptime() const {
  Result<std::uint64_t> ticks = platform::TickCount64();
  if (!ticks.ok()) return ticks.error();
  const Clock::TimePoint start = Clock::System().Now() - std::chrono::milliseconds(*ticks);
  return static_cast<std::uint64_t>(
      std::chrono::floor<std::chrono::seconds>(start.time_since_epoch()).count());
}

Result<storageInfo> Manager::StorageInfo() const {
  const auto [drive, drive_error] = getSystemDrive();
  RETURN_IF_ERROR(drive_error);
  storageInfo info;
  RETURN_IF_ERROR(enumSystemVolumes(drive, [&](const std::string&, const std::string& mount_point) {
    Result<platform::DiskSpace> space = platform::DiskFreeSpace(mount_point);
    if (!space.ok()) {
      Log().Error("GetDiskFreeSpaceEx '{}'", space.error());
      return true;
    }
    info.Total = static_cast<std::int64_t>(space->total_bytes);
    info.Usage = static_cast<std::int64_t>(space->total_bytes - space->total_free_bytes);
    return false;
  }));
  return info;
}

Result<bool> Manager::IsDiskEncrypted() const {
  const auto [drive, drive_error] = getSystemDrive();
  RETURN_IF_ERROR(drive_error);
  Result<std::vector<platform::WmiObject>> rows =
      wmiQuery(kVolumeEncryptionNamespace, encryptableVolumeQuery(drive));
  if (!rows.ok()) {
    if (rows.error().SystemCode() == platform::kWbemInvalidNamespace) return false;
    return rows.error();
  }
  if (rows->empty()) {
    Log().Info("IsDiskEncrypted: no data");
    return false;
  }
  Result<Win32_EncryptableVolume> volume = decodeEncryptableVolume(rows->front());
  if (!volume.ok()) return volume.error();
  return volume->ProtectionStatus == 1;
}

Result<std::string> Manager::PrimaryIP() const {
  Result<std::string> ip = getPrimaryIP();
  if (!ip.ok()) return Error::New(fmt::format("failed to get Primary IP, {}", ip.error()));
  return ip;
}

Result<std::string> Manager::GetSystemVolumeUuid() const {
  const auto [drive, drive_error] = getSystemDrive();
  RETURN_IF_ERROR(drive_error);
  std::optional<std::string> guid;
  const Error walked = enumSystemVolumes(drive, [&](const std::string& volume, const std::string&) {
    if (volume.size() >= kVolumeNameMinimumLength) {
      guid = volume.substr(kVolumeGuidStart, kVolumeGuidLength);
      return false;
    }
    Log().Error("DeviceID length is not 49 '{}'", volume);
    return true;
  });
  if (!walked.ok()) return Error::New(fmt::format("enumVolume '{}'", walked));
  if (!guid) return Error::New(fmt::format("cannot find system volume '{}'", drive));
  return *guid;
}

}  // namespace corvqxia::system
