#pragma once

// Starting a program as a child process that takes nothing of the agent's but what is asked: a
// process group (or a session) of its own, the default signal mask and dispositions, standard
// input from one descriptor, standard output and error into another, no other descriptor and, when
// asked, a control group of its own that it is in before the program runs. Between its creation and
// the program the child makes system calls only, so starting is safe while other threads run.

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/platform/linux/job_cgroup.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// How a child enters its control group.
enum class CgroupEntry {
  kAtCreation,  // created in it: clone3 with CLONE_INTO_CGROUP (Linux 5.7 and later)
  kBeforeExec,  // created in the agent's group, the child moves itself in before the program runs
};

struct LaunchRequest {
  std::string path;                      // the program, as execve takes it
  std::vector<std::string> arguments;    // its argument vector, its name first
  std::vector<std::string> environment;  // NAME=VALUE texts
  int input = -1;                        // standard input; -1: the null device
  int output = -1;                       // standard output and error; -1: the null device
  const JobCgroup* cgroup = nullptr;     // none: the agent's own group
  bool own_session = false;              // a session of its own, not only a process group
};

struct Launched {
  pid_t pid = -1;
  int pidfd = -1;  // -1 where the kernel has no pidfds
};

// "control group not entered": the child could not be put into its group, and nothing of the
// program ran.
const Error& ErrCgroupNotEntered();

// Starts the program: in its group from its creation, or, where the kernel refuses that, moving
// itself in before the program runs. Errors: one that Is(ErrCgroupNotEntered()), or the system's
// error of the start (the program missing or not executable: "No such file or directory").
Result<Launched> Launch(const LaunchRequest& request);

// As Launch, entering the group only by `entry`.
Result<Launched> LaunchBy(const LaunchRequest& request, CgroupEntry entry);

}  // namespace corvqxia::platform
