#pragma once

// The machine's volumes as Windows names them: volume names of the form "\\?\Volume{GUID}\", their
// mount points ("C:\", or a folder such as "C:\mnt\data\"), their size and free space and the disk
// extents they occupy. On Linux these are the emulated machine's volumes
// (emulated/storage_state.h), whose sizes are those of the host file system holding the folder
// that backs each, or the native machine's one volume, its root file system mounted at "C:\"
// (native/volumes.h). Texts are UTF-8; buffer lengths count UTF-16 characters, as Windows' buffers
// do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// A walk over the volume names in the machine's order (FindFirstVolume, FindNextVolume);
// destroying it ends the walk (FindVolumeClose).
class VolumeSearch {
 public:
  virtual ~VolumeSearch() = default;

  // The next volume name, written into a buffer of `buffer_length` UTF-16 characters (terminating
  // zero included). Errors: ERROR_NO_MORE_FILES (18) after the last volume,
  // ERROR_FILENAME_EXCED_RANGE (206) for a name that does not fit; the walk goes on after the
  // latter.
  virtual Result<std::string> Next(std::size_t buffer_length) = 0;
};

// Starts a walk over the volumes as they are now.
Result<std::unique_ptr<VolumeSearch>> OpenVolumeSearch();

// The mount points of the volume `volume_name` (GetVolumePathNamesForVolumeName), in order; none
// for a volume without any. Windows writes them as a list of zero-terminated texts ended by one
// more zero into a buffer of `buffer_length` UTF-16 characters: when they do not fit the error is
// ERROR_MORE_DATA (234). An unknown volume is ERROR_FILE_NOT_FOUND (2).
Result<std::vector<std::string>> VolumeMountPoints(std::string_view volume_name,
                                                   std::size_t buffer_length);

// Sizes in bytes (GetDiskFreeSpaceEx).
struct DiskSpace {
  std::uint64_t free_bytes_available;  // free bytes the caller may use
  std::uint64_t total_bytes;
  std::uint64_t total_free_bytes;  // free bytes of the whole volume
};

// The sizes of the volume holding `path` (a mount point such as "C:\" or a folder under one):
// the volume with the longest mount point that begins `path` (letters compared without regard to
// case). ERROR_PATH_NOT_FOUND (3) when no volume holds it; the host's error when its file system
// cannot be measured.
Result<DiskSpace> DiskFreeSpace(std::string_view path);

// One stretch of a disk that a volume occupies (DISK_EXTENT).
struct DiskExtent {
  std::uint32_t disk_number;  // the disk \\.\PHYSICALDRIVE<n>
  std::int64_t starting_offset;
  std::int64_t extent_length;
};

// The disk extents of the volume opened by `volume_path` (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS):
// a drive such as "\\?\C:" or "\\.\C:", or a volume name with or without its final backslash.
// ERROR_FILE_NOT_FOUND (2) when no volume answers to it.
Result<std::vector<DiskExtent>> VolumeDiskExtents(std::string_view volume_path);

}  // namespace corvqxia::platform
