// The host's file systems and disks: sizes from statvfs, disk serial numbers from sysfs, file
// system UUIDs from /dev/disk/by-uuid.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

std::optional<dev_t> DeviceOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

}  // namespace

Result<std::string> ReadTrimmedFile(const std::string& path) {
  ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

bool IsUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

Result<DiskSpace> FileSystemSpace(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return PosixError("statvfs " + path, errno);
  const std::uint64_t unit = info.f_frsize;
  return DiskSpace{info.f_bavail * unit, info.f_blocks * unit, info.f_bfree * unit};
}

std::optional<std::string> HostDiskSerial(const std::string& path) {
  const std::optional<dev_t> device = DeviceOf(path);
  if (!device) return std::nullopt;
  std::error_code error;
  std::filesystem::path block = std::filesystem::canonical(
      "/sys/dev/block/" + std::to_string(major(*device)) + ":" + std::to_string(minor(*device)),
      error);
  if (error) return std::nullopt;
  if (std::filesystem::exists(block / "partition", error)) block = block.parent_path();
  return BlockDeviceSerial(block.string());
}

std::optional<std::string> BlockDeviceSerial(const std::string& disk_folder) {
  for (const char* name : {"serial", "device/serial"}) {
    Result<std::string> serial = ReadTrimmedFile(JoinPath(disk_folder, name));
    if (serial.ok() && !serial->empty()) return std::move(*serial);
  }
  return std::nullopt;
}

std::optional<std::string> HostFileSystemUuid(const std::string& path) {
  const std::optional<dev_t> device = DeviceOf(path);
  if (!device) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator entry("/dev/disk/by-uuid", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    struct stat info {};
    if (::stat(entry->path().c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
    if (info.st_rdev != *device) continue;
    std::string name = entry->path().filename().string();
    if (!IsUuidText(name)) continue;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  return std::nullopt;
}

}  // namespace corvqxia::platform
