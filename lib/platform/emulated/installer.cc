#include "lib/platform/emulated/installer.h"

#include <utility>

#include "lib/platform/process.h"

namespace corvqxia::platform::emulated {

Error StartPackageInstall(const std::string& package, InstallerEnded ended) {
  return StartDetached("msiexec", {"/i", package, "/qn"}, std::move(ended));
}

}  // namespace corvqxia::platform::emulated
