#pragma once

// The Linux computer's disks and its root file system, the facts behind the native machine's
// volumes (volumes.h) and its disk classes of WMI (wmi.h):
// - the physical disks are the block devices of /sys/block backed by a device (sd*, vd*, nvme*,
//   mmcblk*; not loop, ram, zram, device-mapper or md devices), numbered in the order of their
//   names: disk 0 is \\.\PHYSICALDRIVE0;
// - the root file system (the mount of "/" in /proc/self/mountinfo) is the one volume, the drive
//   C:.

#include <string>
#include <vector>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The physical disks in number order: serial number (sysfs "serial" or "device/serial"), model
// ("device/model"), size and the number of partitions.
Result<std::vector<DiskDriveFacts>> PhysicalDisks();

struct RootFileSystem {
  // Lower-case 8-4-4-4-12: the file system's UUID (from udev's database, else read from the
  // device's superblock); the machine identifier (machine_id.h) for a root file system without one
  // in that form, or whose device cannot be read (a container's overlay, a network file system).
  std::string uuid;
  // The stretches of the physical disks it occupies: through device-mapper and md devices down to
  // the partitions or disks below them.
  std::vector<DiskExtent> extents;
  // Whether it lies on a dm-crypt device.
  bool encrypted = false;
};

Result<RootFileSystem> ReadRootFileSystem();

}  // namespace corvqxia::platform::native
