#include "lib/platform/installer.h"

#include <utility>

#include "lib/platform/emulated/installer.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/installer.h"

namespace corvqxia::platform {

Error StartPackageInstall(const std::string& package, InstallerEnded ended) {
  return OnNativeMachine() ? native::StartPackageInstall(package, std::move(ended))
                           : emulated::StartPackageInstall(package, std::move(ended));
}

std::string_view PackageFileSuffix() {
  return OnNativeMachine() ? native::kPackageFileSuffix : emulated::kPackageFileSuffix;
}

}  // namespace corvqxia::platform
