#pragma once

// The emulated machine's installer: the Windows Installer, msiexec.

#include <string>
#include <string_view>

#include "lib/platform/installer.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr std::string_view kPackageFileSuffix = ".msi";

// Starts "msiexec /i PACKAGE /qn", msiexec found on PATH, as StartDetached does.
Error StartPackageInstall(const std::string& package, InstallerEnded ended);

}  // namespace corvqxia::platform::emulated
