#include "lib/platform/machine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "lib/platform/file.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

constexpr char kMachineRootVariable[] = "CORVQXIA_MACHINE_ROOT";
constexpr char kDefaultMachineRoot[] = "/var/lib/corvqxia/machine";

}  // namespace

std::string MachineRoot() {
  const char* root = std::getenv(kMachineRootVariable);
  return root != nullptr && *root != '\0' ? std::string(root) : std::string(kDefaultMachineRoot);
}

Result<std::string> CommonAppDataFolder() {
  const std::string folder = JoinPath(MachineRoot(), "ProgramData");
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return PosixError("ProgramData folder " + folder, errno);
  if (!S_ISDIR(info.st_mode)) return PosixError("ProgramData folder " + folder, ENOTDIR);
  return folder;
}

}  // namespace corvqxia::platform
