#include "lib/platform/emulated/volumes.h"

#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/machine.h"

namespace corvqxia::platform::emulated {

Result<std::vector<VolumeFacts>> Volumes() {
  ASSIGN_OR_RETURN(StorageState state, ReadStorageState());
  std::vector<VolumeFacts> volumes;
  for (EmulatedVolume& volume : state.volumes) {
    volumes.push_back({std::move(volume.name), std::move(volume.mount_points),
                       JoinPath(MachineRoot(), volume.host_folder),
                       std::move(volume.disk_extents)});
  }
  return volumes;
}

}  // namespace corvqxia::platform::emulated
