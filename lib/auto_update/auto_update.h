#pragma once

// Self-update: on the cloud's "deviceUpgrade", makes sure an agent package with the pushed MD5
// checksum is in the installers folder (a file already there, else a download) and starts the
// machine's installer on it without waiting (platform::StartPackageInstall: msiexec on the
// emulated machine, dpkg on the native one). The installer replaces the agent; its next start
// records the upgrade.

#include <functional>
#include <string>

#include "lib/auto_update/download.h"
#include "lib/protocol/device.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::auto_update {

// Starts the machine's installer on the package at `path` without waiting for it
// (platform::StartPackageInstall); the result is only whether it could be started. How the
// installer ended is logged once the agent learns it: information for exit code 0, an error with
// the code or the signal otherwise.
Error RunInstaller(const std::string& path);

struct UpdaterOptions {
  // The running agent's version: a release part, "-", a build number.
  std::string agentVersion;
  DownloadLimits limits;
  // Ends a download early (the process's abort signal in the agent).
  Context cancel;
  std::function<Error(const std::string& path)> runInstaller = RunInstaller;
};

// Installs the package that `upgrade` names unless its build number is the running one
// ("major", "minor" and "hotfix" are not compared; a lower build is installed as a higher one).
// Only a file whose MD5 equals `upgrade.Checksum` as text (lower-case hexadecimal) is started; a
// downloaded file that does not match is deleted. Every failure is logged and returned.
Error Update(const protocol::DeviceUpgrade& upgrade, const UpdaterOptions& options);

// The MD5 of the file at `path` as 32 lower-case hexadecimal characters.
Result<std::string> getMd5(const std::string& path);

}  // namespace corvqxia::auto_update
