#include "lib/platform/native/volumes.h"

#include "lib/platform/native/facts_root.h"
#include "lib/platform/native/storage.h"

namespace corvqxia::platform::native {

std::string VolumeName(const std::string& uuid) { return "\\\\?\\Volume{" + uuid + "}\\"; }

Result<std::vector<VolumeFacts>> Volumes() {
  ASSIGN_OR_RETURN(RootFileSystem root, ReadRootFileSystem());
  return std::vector<VolumeFacts>{
      {VolumeName(root.uuid), {kSystemDriveRoot}, FactsPath("/"), std::move(root.extents)}};
}

}  // namespace corvqxia::platform::native
