#pragma once

// The native machine's volumes (volumes.h): its root file system, the one volume, named after the
// file system's UUID ("\\?\Volume{<uuid>}\") and mounted at "C:\" (native/storage.h).

#include <vector>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The drive the root file system stands for, and its mount point.
inline constexpr char kSystemDrive[] = "C:";
inline constexpr char kSystemDriveRoot[] = "C:\\";

Result<std::vector<VolumeFacts>> Volumes();

// The name of the volume whose GUID is `uuid`.
std::string VolumeName(const std::string& uuid);

}  // namespace corvqxia::platform::native
