#pragma once

// The native machine's installer: the Debian package manager, run apart from the agent's service so
// that the package's maintainer scripts can restart that service without ending the installation.

#include <string>
#include <string_view>

#include "lib/platform/installer.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

inline constexpr std::string_view kPackageFileSuffix = ".deb";

// What the installer runs, and how it tells that systemd runs the computer.
struct InstallerPaths {
  std::string dpkg = "/usr/bin/dpkg";
  std::string systemd_run = "/usr/bin/systemd-run";
  // A folder that exists while systemd is the service manager (what sd_booted() looks at).
  std::string systemd_runtime = "/run/systemd/system";
};

// For tests only, which must never run the real dpkg: makes StartPackageInstall use `paths`
// (stand-in programs, a folder of their own for the systemd check) until it is called again;
// InstallerPaths{} puts the real ones back. The agent never calls it.
void SetInstallerPathsForTesting(InstallerPaths paths);

// Starts "dpkg -i PACKAGE" (`package` an absolute path, else refused) without waiting.
// With systemd: as the transient service "corvqxia-agent-install-<16 hex digits>.service", through
// "systemd-run --wait", which is started as a session of its own and reports dpkg's end: its exit
// code, none for a signal (systemd-run's 255). The service runs outside the agent's control group
// and sandbox, so stopping the agent's service (which the package's scripts do) ends only the
// waiting systemd-run: `ended` is then not called, and the unit's journal holds dpkg's outcome.
// The service sees the computer's own file system, not the agent's private /tmp: `package` lives
// elsewhere (the agent's data folder). Without systemd: dpkg itself, as a session of its own
// (StartDetached).
Error StartPackageInstall(const std::string& package, InstallerEnded ended);

}  // namespace corvqxia::platform::native
