#include "lib/platform/native/storage.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/native/facts_root.h"
#include "lib/platform/native/machine_id.h"

namespace corvqxia::platform::native {
namespace {

namespace fs = std::filesystem;

constexpr char kBlockFolder[] = "/sys/block";
constexpr char kDeviceNumberFolder[] = "/sys/dev/block";
constexpr char kBlockClassFolder[] = "/sys/class/block";
constexpr char kUdevDataFolder[] = "/run/udev/data";
constexpr char kMountInfoPath[] = "/proc/self/mountinfo";
constexpr char kUdevUuidProperty[] = "E:ID_FS_UUID=";
constexpr char kCryptDevicePrefix[] = "CRYPT-";
// sysfs counts sizes and offsets in 512-byte sectors, whatever the device's own sector size.
constexpr std::uint64_t kSectorSize = 512;

// The entries of `folder` in name order; none when it cannot be read.
std::vector<std::string> EntryNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A number file of sysfs; 0 when it is missing or holds no number.
std::uint64_t SysfsNumber(const fs::path& file) {
  std::uint64_t number = 0;
  if (Result<std::string> text = ReadTrimmedFile(file.string()); text.ok()) {
    std::from_chars(text->data(), text->data() + text->size(), number);
  }
  return number;
}

std::string SysfsText(const fs::path& file) {
  Result<std::string> text = ReadTrimmedFile(file.string());
  return text.ok() ? std::move(*text) : std::string();
}

// The names of the physical disks, in number order.
std::vector<std::string> PhysicalDiskNames() {
  const fs::path block = FactsPath(kBlockFolder);
  std::vector<std::string> names = EntryNames(block);
  std::erase_if(names, [&](const std::string& name) { return !Exists(block / name / "device"); });
  return names;
}

// The root file system's mount: its device number and source.
struct RootMount {
  unsigned major = 0;
  unsigned minor = 0;
  std::string source;
};

// The last mount of "/" in mountinfo (a later one covers an earlier): "ID PARENT MAJOR:MINOR ROOT
// MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS".
Result<RootMount> ReadRootMount() {
  const std::string path = FactsPath(kMountInfoPath);
  ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  std::optional<RootMount> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point, field;
    if (!(fields >> id >> parent >> numbers >> root >> mount_point) || mount_point != "/") continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    RootMount mount;
    fields >> type >> mount.source;
    const std::size_t colon = numbers.find(':');
    if (colon == std::string::npos) continue;
    std::from_chars(numbers.data(), numbers.data() + colon, mount.major);
    std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), mount.minor);
    found = std::move(mount);
  }
  if (!found) return Error::New(path + " has no mount of /");
  return *found;
}

// The sysfs folder of the block device holding the root file system; none when it is not on one.
// A file system that spans devices (btrfs) has a device number of its own: its source names the
// device.
std::optional<fs::path> RootDeviceFolder(const RootMount& mount) {
  std::error_code error;
  fs::path folder;
  if (mount.major != 0) {
    folder = FactsPath(kDeviceNumberFolder) + "/" + std::to_string(mount.major) + ":" +
             std::to_string(mount.minor);
  } else if (mount.source.starts_with("/dev/")) {
    // /dev/mapper names are links to the device's own name.
    const fs::path device = FactsPath(mount.source);
    const fs::path resolved = fs::canonical(device, error);
    folder =
        fs::path(FactsPath(kBlockClassFolder)) / (error ? device.filename() : resolved.filename());
  } else {
    return std::nullopt;
  }
  fs::path canonical = fs::canonical(folder, error);
  if (error) return std::nullopt;
  return canonical;
}

// The file-system UUID that udev recorded for the device numbered `numbers` ("8:2").
std::optional<std::string> UdevUuid(const std::string& numbers) {
  Result<std::string> data = ReadFile(FactsPath(kUdevDataFolder) + "/b" + numbers);
  if (!data.ok()) return std::nullopt;
  std::istringstream lines(*data);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(kUdevUuidProperty)) return line.substr(std::strlen(kUdevUuidProperty));
  }
  return std::nullopt;
}

// The file-system UUID in the superblock of the device node `device`.
std::optional<std::string> ProbedUuid(const std::string& device) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (probe == nullptr) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  std::optional<std::string> uuid;
  const char* value = nullptr;
  if (blkid_do_safeprobe(probe) == 0 &&
      blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0) {
    uuid = value;
  }
  blkid_free_probe(probe);
  return uuid;
}

// The UUID of the file system on the device of `folder`, lower-cased, when it has one in the
// 8-4-4-4-12 form.
std::optional<std::string> FileSystemUuid(const fs::path& folder) {
  std::optional<std::string> uuid = UdevUuid(SysfsText(folder / "dev"));
  if (!uuid || !IsUuidText(*uuid))
    uuid = ProbedUuid(FactsPath("/dev/") + folder.filename().string());
  if (!uuid || !IsUuidText(*uuid)) return std::nullopt;
  for (char& c : *uuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return uuid;
}

// Calls `visit` with the device of `folder` and every device below it (its "slaves", such as the
// encrypted partition under a dm-crypt device), depth first; `leaf` tells a device with none below.
void WalkDevices(const fs::path& folder,
                 const std::function<void(const fs::path& device, bool leaf)>& visit) {
  const std::vector<std::string> below = EntryNames(folder / "slaves");
  visit(folder, below.empty());
  for (const std::string& name : below) {
    std::error_code error;
    const fs::path next = fs::canonical(folder / "slaves" / name, error);
    if (!error) WalkDevices(next, visit);
  }
}

// The extent that the partition or disk of `folder` occupies on its physical disk; none when that
// disk is not a physical one.
std::optional<DiskExtent> ExtentOf(const fs::path& folder, const std::vector<std::string>& disks) {
  const bool partition = Exists(folder / "partition");
  const std::string disk = (partition ? folder.parent_path() : folder).filename().string();
  const auto number = std::find(disks.begin(), disks.end(), disk);
  if (number == disks.end()) return std::nullopt;
  return DiskExtent{
      static_cast<std::uint32_t>(number - disks.begin()),
      static_cast<std::int64_t>(partition ? SysfsNumber(folder / "start") * kSectorSize : 0),
      static_cast<std::int64_t>(SysfsNumber(folder / "size") * kSectorSize)};
}

}  // namespace

Result<std::vector<DiskDriveFacts>> PhysicalDisks() {
  const fs::path block = FactsPath(kBlockFolder);
  std::vector<DiskDriveFacts> disks;
  for (const std::string& name : PhysicalDiskNames()) {
    const fs::path folder = block / name;
    std::int64_t partitions = 0;
    for (const std::string& entry : EntryNames(folder)) {
      if (Exists(folder / entry / "partition")) ++partitions;
    }
    disks.push_back({static_cast<std::uint32_t>(disks.size()),
                     BlockDeviceSerial(folder.string()).value_or(""),
                     SysfsText(folder / "device" / "model"),
                     SysfsNumber(folder / "size") * kSectorSize, partitions});
  }
  return disks;
}

Result<RootFileSystem> ReadRootFileSystem() {
  ASSIGN_OR_RETURN(RootMount mount, ReadRootMount());
  RootFileSystem root;
  const std::optional<fs::path> device = RootDeviceFolder(mount);
  std::optional<std::string> uuid;
  if (device) {
    uuid = FileSystemUuid(*device);
    const std::vector<std::string> disks = PhysicalDiskNames();
    WalkDevices(*device, [&](const fs::path& folder, bool leaf) {
      if (SysfsText(folder / "dm" / "uuid").starts_with(kCryptDevicePrefix)) root.encrypted = true;
      if (!leaf) return;
      if (std::optional<DiskExtent> extent = ExtentOf(folder, disks))
        root.extents.push_back(*extent);
    });
  }
  if (uuid) {
    root.uuid = std::move(*uuid);
  } else {
    ASSIGN_OR_RETURN(root.uuid, MachineIdGuid());
  }
  return root;
}

}  // namespace corvqxia::platform::native
