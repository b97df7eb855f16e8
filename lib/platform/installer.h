#pragma once

// The installer of agent packages, which replaces the running agent: the Windows Installer on the
// emulated machine, the Debian package manager on the native one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// How an installer ended: its exit code, or none when a signal ended it.
using InstallerEnded = std::function<void(std::optional<int> exitCode)>;

// Starts installing the agent package at `package` without waiting, in a way that outlives the
// agent (the installer stops and replaces it). `ended` is called, on a thread of its own that may
// outlive everything else in the agent, once the installer's end is known; never when the agent
// can no longer learn it (it was stopped first, as a successful upgrade does). The result is only
// whether the installer could be started.
//   emulated: "msiexec /i PACKAGE /qn", msiexec found on PATH;
//   native:   "/usr/bin/dpkg -i PACKAGE", in a transient systemd service when systemd runs the
//             computer, so that restarting the agent's service does not end it; else in a session
//             of its own.
Error StartPackageInstall(const std::string& package, InstallerEnded ended);

// The file name ending of the machine's packages: ".msi" (emulated) or ".deb" (native).
std::string_view PackageFileSuffix();

}  // namespace corvqxia::platform
