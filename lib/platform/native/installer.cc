#include "lib/platform/native/installer.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/process.h"
#include "lib/utils/mutex.h"

namespace corvqxia::platform::native {
namespace {

// systemd-run --wait's exit code when a signal ended the service's main process.
constexpr int kWaitedServiceSignalled = 255;

Mutex paths_lock;
InstallerPaths& Paths() REQUIRES(paths_lock) {
  static InstallerPaths paths;
  return paths;
}

InstallerPaths CurrentPaths() {
  MutexLock hold(paths_lock);
  return Paths();
}

// A unit name that no earlier installation used.
Result<std::string> NewUnitName() {
  std::array<std::uint8_t, 8> random{};
  RETURN_IF_ERROR(RandomBytes(random));
  std::string name = "corvqxia-agent-install-";
  for (std::uint8_t byte : random) name += fmt::format("{:02x}", byte);
  return name + ".service";
}

// The systemd-run arguments that run "dpkg -i `package`" as the transient service `unit`:
//  --wait               systemd-run stays until the service has ended and exits with its exit
//                       code (255 for a signal), so that the agent learns how the installation
//                       ended while it still runs (a failed one leaves it running);
//  --quiet, --no-ask-password
//                       nothing to print, nobody to ask: the agent runs as root;
//  Type=exec            the start fails, and systemd-run with it, when dpkg cannot be executed,
//                       instead of counting the fork as a start;
//  DEBIAN_FRONTEND      a maintainer script never waits for an answer that nobody can give.
// Everything else stays systemd's default for a system service, on purpose: none of the agent's
// sandboxing (dpkg writes /usr and /var/lib/dpkg), standard input on the null device, the output in
// the journal under the unit's name, leftover processes ended with dpkg, a failed unit kept
// until reset (which lets systemd-run read its result, and the administrator see it in
// "systemctl --failed"), a successful one unloaded.
std::vector<std::string> SystemdRunArguments(const std::string& unit, const std::string& dpkg,
                                             const std::string& package) {
  return {"--wait",
          "--quiet",
          "--no-ask-password",
          "--unit=" + unit,
          "--description=Installation of an identity agent package",
          "--property=Type=exec",
          "--setenv=DEBIAN_FRONTEND=noninteractive",
          dpkg,
          "-i",
          package};
}

}  // namespace

void SetInstallerPathsForTesting(InstallerPaths paths) {
  MutexLock hold(paths_lock);
  Paths() = std::move(paths);
}

Error StartPackageInstall(const std::string& package, InstallerEnded ended) {
  if (package.empty() || package.front() != '/') {
    return Error::New(fmt::format("install '{}': not an absolute path", package));
  }
  const InstallerPaths paths = CurrentPaths();
  if (!IsDirectory(paths.systemd_runtime)) {
    return StartDetached(paths.dpkg, {"-i", package}, std::move(ended));
  }
  ASSIGN_OR_RETURN(const std::string unit, NewUnitName());
  return StartDetached(paths.systemd_run, SystemdRunArguments(unit, paths.dpkg, package),
                       [ended = std::move(ended)](std::optional<int> waited) {
                         // No exit code: the waiting systemd-run was ended, not dpkg.
                         if (!waited || !ended) return;
                         ended(*waited == kWaitedServiceSignalled ? std::nullopt : waited);
                       });
}

}  // namespace corvqxia::platform::native
