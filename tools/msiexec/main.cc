// msiexec (stand-in): the Windows Installer as the agent's self-update calls it, for Linux.
//
//   msiexec /i PACKAGE /qn
//
// PACKAGE is an agent package (tools/msiexec/package.h). The stand-in installs it over the agent
// that started it (its parent process): stops it, replaces its executable and starts the new one
// as the old one ran. Each call appends one line to Windows/Logs/msiexec.log in the machine root
// (CORVQXIA_MACHINE_ROOT): what it was asked and how it ended, with the new agent's process id.
// Exit codes: 0 installed, 1 the installation failed, 2 not a package, 64 another command line.

#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/platform/machine.h"
#include "tools/msiexec/installer.h"
#include "tools/msiexec/package.h"
#include "tools/msiexec/record.h"

int main(int argc, char** argv) {
  using namespace corvqxia;
  using namespace corvqxia::tools::msiexec;
  // Read first: once the agent ends, this process has another parent.
  const pid_t parent = ::getppid();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string record = RecordPath(platform::MachineRoot());
  if (arguments.size() != 3 || arguments[0] != "/i" || arguments[2] != "/qn") {
    AppendRecord(record, arguments, "refused", "error=\"usage: msiexec /i PACKAGE /qn\"");
    return 64;
  }
  const std::string& package = arguments[1];
  const Result<RunningProcess> agent = ReadProcess(parent);
  const Result<pid_t> installed =
      agent.ok() ? Install(package, *agent) : Result<pid_t>(agent.error());
  if (!installed.ok()) {
    const bool not_package = installed.error().Is(kNotAPackage);
    AppendRecord(record, arguments, not_package ? "refused" : "failed",
                 fmt::format("error={:?}", installed.error().Message()));
    return not_package ? 2 : 1;
  }
  AppendRecord(record, arguments, "installed", fmt::format("agent_pid={}", *installed));
  return 0;
}
