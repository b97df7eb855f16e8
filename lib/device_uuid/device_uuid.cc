#include "lib/device_uuid/device_uuid.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <variant>

#include "lib/device_uuid/custom_prefix.h"
#include "lib/device_uuid/fnv1.h"
#include "lib/device_uuid/log.h"
#include "lib/platform/environment.h"
#include "lib/platform/network.h"
#include "lib/platform/wmi.h"
#include "lib/runtime/files.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::device_uuid {
namespace {

constexpr char kDefaultWmiNamespace[] = "root\\CIMV2";
constexpr char kComputerSystemProductQuery[] =
    "SELECT Caption, Description, IdentifyingNumber, Name, SKUNumber, Vendor, Version, UUID FROM "
    "Win32_ComputerSystemProduct";
constexpr char kDiskDriveQuery[] =
    "SELECT Caption, DeviceID, Model, Partitions, Size, SerialNumber FROM Win32_DiskDrive";
constexpr char kPhysicalDrivePrefix[] = "\\\\.\\PHYSICALDRIVE";
constexpr char kVolumePathPrefix[] = "\\\\?\\";

constexpr int kBiosUuidScore = 50;
constexpr int kMacAddrScore = 25;
constexpr int kDiskScore = 25;
// A score of this or less means the device changed.
constexpr int kChangedScore = 50;

// The signature collected at start, read by the connection supervisor.
struct Current {
  Mutex mutex;
  DeviceSignature signature GUARDED_BY(mutex);
};

Current& current() {
  static Current& instance = *new Current;
  return instance;
}

void setCurrentSignature(const DeviceSignature& signature) {
  Current& state = current();
  MutexLock lock(state.mutex);
  state.signature = signature;
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text of a property; empty when it is absent, null or not a text.
std::string TextProperty(const platform::WmiObject& row, std::string_view name) {
  const platform::WmiValue* value = row.Find(name);
  if (value == nullptr) return {};
  const auto* text = std::get_if<std::string>(value);
  return text != nullptr ? *text : std::string();
}

// The volume name of a Windows path: its drive ("C:") when it starts with one, else empty.
std::string VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return std::string(path.substr(0, 2));
  }
  return {};
}

}  // namespace

SignatureCheck checkDeviceSignature() {
  Result<std::string> path = runtime::GetDataFolder(kSignatureFileName);
  if (!path.ok()) return {false, path.error()};
  Result<DeviceSignature> stored = LoadFromFile(*path);
  if (!stored.ok()) return {false, stored.error()};
  Result<DeviceSignature> fresh = CollectDeviceSignature(stored->Version);
  if (!fresh.ok()) return {false, fresh.error()};
  setCurrentSignature(*fresh);
  const bool changed = CompareSignature(*stored, *fresh);
  return {changed, SaveToFile(*path, *fresh)};
}

DeviceSignature CurrentSignature() {
  Current& state = current();
  MutexLock lock(state.mutex);
  return state.signature;
}

Result<DeviceSignature> CollectDeviceSignature(std::int64_t version) {
  DeviceSignature signature;
  signature.Version = version;
  ASSIGN_OR_RETURN(std::string bios_uuid, GetBiosUuid());
  signature.BiosUuid = mergeWithCustomPrefix(bios_uuid);
  ASSIGN_OR_RETURN(std::string disk, GetSystemVolumeDiskUuid());
  signature.DiskUuids.push_back(std::move(disk));
  ASSIGN_OR_RETURN(std::vector<std::string> mac_addrs, GetMacAddrs());
  signature.MacAddrs = std::move(mac_addrs);
  return signature;
}

bool CompareSignature(const DeviceSignature& old_signature, const DeviceSignature& new_signature) {
  int score = 0;
  if (old_signature.BiosUuid == new_signature.BiosUuid) score += kBiosUuidScore;
  if (!intersection(old_signature.MacAddrs, new_signature.MacAddrs).empty()) {
    score += kMacAddrScore;
  }
  if (!intersection(old_signature.DiskUuids, new_signature.DiskUuids).empty()) {
    score += kDiskScore;
  }
  Log().Info("Compare Signature:");
  Log().Info("old: {}", old_signature);
  Log().Info("new: {}", new_signature);
  return score <= kChangedScore;
}

Result<std::string> GetBiosUuid() {
  ASSIGN_OR_RETURN(std::vector<platform::WmiObject> rows,
                   platform::WmiQuery(kDefaultWmiNamespace, kComputerSystemProductQuery));
  if (rows.empty()) {
    return Error::New("Wmi query Win32_ComputerSystemProduct return empty array");
  }
  return LowerCase(TextProperty(rows.front(), "UUID"));
}

std::string mergeWithCustomPrefix(const std::string& uuid) {
  const std::string prefix = GetCustomBiosUUIDPrefix();
  if (prefix.empty()) return uuid;
  const std::array<std::uint8_t, 16> b = Fnv1Sum128(prefix + "--" + uuid);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

Result<std::string> GetSystemVolumeDiskUuid() {
  ASSIGN_OR_RETURN(std::string system_root, platform::EnvironmentVariable("SYSTEMROOT"));
  ASSIGN_OR_RETURN(std::vector<platform::DiskExtent> extents,
                   GetVolumeDiskExtents(kVolumePathPrefix + VolumeName(system_root)));
  const std::string device_id = kPhysicalDrivePrefix + std::to_string(extents.front().disk_number);

  ASSIGN_OR_RETURN(std::vector<platform::WmiObject> disks,
                   platform::WmiQuery(kDefaultWmiNamespace, kDiskDriveQuery));
  for (const platform::WmiObject& disk : disks) {
    if (TextProperty(disk, "DeviceID") == device_id) return TextProperty(disk, "SerialNumber");
  }
  return Error::New(fmt::format("Cannot find disk {}", device_id));
}

Result<std::vector<platform::DiskExtent>> GetVolumeDiskExtents(const std::string& volume_path) {
  ASSIGN_OR_RETURN(std::vector<platform::DiskExtent> extents,
                   platform::VolumeDiskExtents(volume_path));
  if (extents.empty()) {
    return Error::New(fmt::format("volume {} has no disk extents", volume_path));
  }
  return extents;
}

Result<std::vector<std::string>> GetMacAddrs() {
  ASSIGN_OR_RETURN(std::vector<platform::NetworkInterface> interfaces,
                   platform::NetworkInterfaces());
  std::vector<std::string> addresses;
  for (const platform::NetworkInterface& nic : interfaces) {
    if (nic.hardware_address.empty()) continue;
    addresses.push_back(fmt::format("{:02x}", fmt::join(nic.hardware_address, ":")));
  }
  return addresses;
}

std::vector<std::string> intersection(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
  std::vector<std::string> common;
  for (const std::string& entry : a) {
    if (std::find(b.begin(), b.end(), entry) != b.end()) common.push_back(entry);
  }
  return common;
}

}  // namespace corvqxia::device_uuid
