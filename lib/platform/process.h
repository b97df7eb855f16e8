#pragma once

// Programs that the agent runs for others (administrators' scripts): started with their output
// collected, waited for, and ended by force together with every process they started. And
// programs that the agent only starts (the installer that replaces it), which outlive it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

class JobCgroup;

// The most bytes that ChildProcess::Start hands a program on its standard input (PIPE_BUF).
inline constexpr std::size_t kMaxChildInput = 4096;

// The path of `program` as ChildProcess::Start and StartDetached run it: `program` itself when it
// holds a slash, else the first executable file of that name in a folder of the agent's search
// path (PATH; /bin:/usr/bin when it is not set). Failure: the system's error ENOENT.
Result<std::string> FindProgram(const std::string& program);

// The agent's own control group (cgroup v2): the folder that /proc/self/cgroup names under the
// cgroup2 mount of /proc/self/mountinfo, under which ChildProcess::Start makes the programs'
// groups. Why there is none: no cgroup2 hierarchy mounted, a group outside this process's view.
Result<std::string> OwnCgroup();

// A started program and the processes it starts: its control group where one could be made (see
// OwnCgroup), and its process group. Wait, ReadOutput and KillTree may run on different threads at
// once; nothing else is shared.
class ChildProcess {
 public:
  // Starts `program`, looked up as FindProgram does, with `arguments` passed separately, in the
  // agent's working directory and a clean environment (ScriptEnvironment), never the agent's own,
  // which may hold settings and credentials. The program leads a process group of its own and,
  // where one can be made under `cgroup_parent` (a cgroup2 folder; empty: none), a control group
  // of its own that it is in before it runs, so that every process it starts is in it too. It
  // starts with the default signal mask and dispositions (whatever the calling thread blocks or
  // ignores), reads its standard input from the null device, and writes its standard output and
  // standard error into one pipe, so that their bytes keep the order in which they were written.
  // With `input` it reads those bytes and then the end of its input instead (at most
  // kMaxChildInput bytes, which the pipe holds at once, so that the start never blocks). It
  // inherits no other descriptor of the agent. Failure: the system's error, such as
  // "start cmd.exe: No such file or directory"; a program whose end cannot be watched (a kernel
  // without pidfds) is ended again at once and fails the same way.
  static Result<std::unique_ptr<ChildProcess>> Start(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::string_view input = {},
                                                     const std::string& cgroup_parent = "");

  // Ends what is left of the program as End does, dropping the error, then releases the program's
  // process id.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The folder of the program's control group, or why it has none.
  const Result<std::string>& cgroup() const { return cgroup_folder_; }

  // Reads the next output bytes into `buffer`, waiting until there are some; 0 once every process
  // that held the output pipe has ended or closed it. A process that left the tree (a daemon, a
  // child started with setsid) may hold the pipe long after the program ended, so once the
  // program has ended the reading is bounded: the bytes written until then are still read, later
  // ones only until `afterEnd` (zero or less: none) has passed since a read saw the end, and then
  // 0 as well. One thread reads at a time.
  Result<std::size_t> ReadOutput(std::span<char> buffer, Duration afterEnd);

  // Waits until the program has ended: its exit code, or none when a signal ended it. The process
  // id stays reserved until this object goes, so that KillTree never reaches another process.
  Result<std::optional<int>> Wait();

  // Ends the program and every process it started at once, by force: every process of its control
  // group, then of its process group (SIGKILL; a process that ignores termination requests ends
  // too). Without a control group, a process that left the process group (setsid) is not reached.
  Error KillTree() const;

  // Once the program is no longer needed: ends it and whatever it left running (KillTree), waits
  // for it, and removes its control group once the group's processes are gone (waiting at most
  // kCgroupEmptyWait). The first error. Not while another thread uses the object.
  Error End();

  int Id() const { return pid_; }

 private:
  ChildProcess(int pid, int output, int end_fd, std::unique_ptr<JobCgroup> cgroup,
               Result<std::string> cgroup_folder);

  const int pid_;
  const int output_;  // the read end of the output pipe
  const int end_fd_;  // readable once the program has ended (its pidfd); -1 when there is none
  const std::unique_ptr<JobCgroup> cgroup_;  // none when the program has no control group
  const Result<std::string> cgroup_folder_;
  bool waited_ = false;
  // The reading's state once it saw the program's end: the bytes in the pipe at that moment not
  // read yet, and when the reading of later bytes stops.
  bool end_seen_ = false;
  std::size_t bytes_before_end_ = 0;
  std::chrono::steady_clock::time_point read_until_;
};

// The environment, as NAME=VALUE texts, that the programs ChildProcess starts get: PATH (the
// agent's, else the system's standard one), HOME, USER and LOGNAME of the account the agent runs
// as, SHELL=/bin/sh, LANG=C.UTF-8, TMPDIR (the agent's temporary folder) and
// CORVQXIA_MACHINE_ROOT (the machine root, through which a script reaches the emulated machine).
std::vector<std::string> ScriptEnvironment();

// Starts `program`, looked up as FindProgram does, with `arguments` passed separately, as a
// session of its own (hence a process group of its own, without a controlling terminal) that the
// agent neither waits for nor ends: it may outlive the agent, and neither an interrupt nor a
// hang-up of the agent's console reaches it. It starts with the default signal mask and
// dispositions, its standard input, output and error are the null device, and it inherits no
// other descriptor of the agent. The agent reaps it when it ends and then calls `ended` (when set)
// with its exit code, or none when a signal ended it, on a thread of its own that may outlive
// everything else in the agent. The result is only whether it could be started: the system's
// error, such as "start msiexec: No such file or directory".
Error StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(std::optional<int> exitCode)> ended = {});

}  // namespace corvqxia::platform
