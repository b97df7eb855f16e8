// The volumes of the process's machine (emulated/volumes.h, native/volumes.h) through the Windows
// volume interfaces.

#include "lib/platform/volumes.h"

#include <algorithm>
#include <functional>

#include "lib/platform/emulated/text.h"
#include "lib/platform/emulated/volumes.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/volumes.h"
#include "lib/platform/windows_error.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform {
namespace {

// The number of UTF-16 characters of `text`.
Result<std::size_t> Utf16Length(std::string_view text) {
  ASSIGN_OR_RETURN(std::u16string wide, Utf8ToUtf16(text));
  return wide.size();
}

Result<std::vector<VolumeFacts>> MachineVolumes() {
  return OnNativeMachine() ? native::Volumes() : emulated::Volumes();
}

class NamedVolumeSearch final : public VolumeSearch {
 public:
  explicit NamedVolumeSearch(std::vector<std::string> names) : names_(std::move(names)) {}

  Result<std::string> Next(std::size_t buffer_length) override {
    const char* operation = next_ == 0 ? "FindFirstVolume" : "FindNextVolume";
    if (next_ >= names_.size()) return WindowsError(operation, kErrorNoMoreFiles);
    const std::string& name = names_[next_++];
    ASSIGN_OR_RETURN(std::size_t length, Utf16Length(name));
    if (length + 1 > buffer_length) return WindowsError(operation, kErrorFilenameExcedRange);
    return name;
  }

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

Result<VolumeFacts> FindVolume(const std::function<bool(const VolumeFacts&)>& matches,
                               const std::string& context) {
  ASSIGN_OR_RETURN(std::vector<VolumeFacts> volumes, MachineVolumes());
  for (VolumeFacts& volume : volumes) {
    if (matches(volume)) return std::move(volume);
  }
  return WindowsError(context, kErrorFileNotFound);
}

}  // namespace

Result<std::unique_ptr<VolumeSearch>> OpenVolumeSearch() {
  ASSIGN_OR_RETURN(std::vector<VolumeFacts> volumes, MachineVolumes());
  std::vector<std::string> names;
  for (const VolumeFacts& volume : volumes) names.push_back(volume.name);
  return std::unique_ptr<VolumeSearch>(new NamedVolumeSearch(std::move(names)));
}

Result<std::vector<std::string>> VolumeMountPoints(std::string_view volume_name,
                                                   std::size_t buffer_length) {
  const std::string context = "GetVolumePathNamesForVolumeName " + std::string(volume_name);
  ASSIGN_OR_RETURN(
      VolumeFacts volume,
      FindVolume(
          [&](const VolumeFacts& v) { return emulated::EqualsIgnoringCase(v.name, volume_name); },
          context));
  std::size_t needed = 1;  // the zero that ends the list
  for (const std::string& mount_point : volume.mount_points) {
    ASSIGN_OR_RETURN(std::size_t length, Utf16Length(mount_point));
    needed += length + 1;
  }
  if (needed > buffer_length) return WindowsError(context, kErrorMoreData);
  return std::move(volume.mount_points);
}

Result<DiskSpace> DiskFreeSpace(std::string_view path) {
  std::string folder(path);
  if (folder.empty() || folder.back() != '\\') folder.push_back('\\');
  ASSIGN_OR_RETURN(std::vector<VolumeFacts> volumes, MachineVolumes());
  const VolumeFacts* holder = nullptr;
  std::size_t longest = 0;
  for (const VolumeFacts& volume : volumes) {
    for (const std::string& mount_point : volume.mount_points) {
      if (mount_point.size() > longest && emulated::StartsWithIgnoringCase(folder, mount_point)) {
        holder = &volume;
        longest = mount_point.size();
      }
    }
  }
  if (holder == nullptr) {
    return WindowsError("GetDiskFreeSpaceEx " + std::string(path), kErrorPathNotFound);
  }
  return FileSystemSpace(holder->host_path);
}

Result<std::vector<DiskExtent>> VolumeDiskExtents(std::string_view volume_path) {
  const std::string context = "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS " + std::string(volume_path);
  std::string_view target = volume_path;
  if (target.starts_with("\\\\?\\") || target.starts_with("\\\\.\\")) target.remove_prefix(4);
  while (!target.empty() && target.back() == '\\') target.remove_suffix(1);
  Result<VolumeFacts> volume = FindVolume(
      [&](const VolumeFacts& v) {
        std::string_view name = v.name;
        name.remove_prefix(std::min<std::size_t>(4, name.size()));
        while (!name.empty() && name.back() == '\\') name.remove_suffix(1);
        if (emulated::EqualsIgnoringCase(name, target)) return true;
        // A drive names the volume mounted at its root.
        return std::any_of(
            v.mount_points.begin(), v.mount_points.end(), [&](const std::string& mount_point) {
              return !target.empty() &&
                     emulated::EqualsIgnoringCase(mount_point, std::string(target) + "\\");
            });
      },
      context);
  if (!volume.ok()) return volume.error();
  return std::move(volume->disk_extents);
}

}  // namespace corvqxia::platform
