#pragma once

// What the stand-in msiexec does with a package, as a real installer would for the agent's
// service: stops the running agent, puts the package's agent in place of its executable and
// starts it again as it ran.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::msiexec {

// The only executable name the stand-in replaces.
inline constexpr char kAgentName[] = "QXIdentityAgent";

// A running process as /proc shows it.
struct RunningProcess {
  pid_t pid = -1;
  std::string executable;  // the path it was started from
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value"
  std::string working_folder;
};

// Process `pid` read from /proc/<pid>/{exe,cmdline,environ,cwd}.
Result<RunningProcess> ReadProcess(pid_t pid);

struct InstallLimits {
  // How long the agent may take to stop after SIGTERM before it is killed.
  Duration stop = std::chrono::seconds(30);
  // How long a killed agent may take to end.
  Duration kill = std::chrono::seconds(5);
};

// Installs the package at `package` over `agent`: checks the package whole into a new file beside
// the agent's executable (same mode), ends the agent (SIGTERM, then SIGKILL after limits.stop),
// renames the new file over the executable and starts it with the agent's arguments, environment
// and working folder, in a session of its own with its standard streams on the null device. The
// new agent's process id. Nothing is stopped or replaced when the package is not one, or the
// executable is not named kAgentName.
Result<pid_t> Install(const std::string& package, const RunningProcess& agent,
                      const InstallLimits& limits = {});

}  // namespace corvqxia::tools::msiexec
