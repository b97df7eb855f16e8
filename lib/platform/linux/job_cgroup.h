#pragma once

// Control groups (cgroup v2) of the programs the agent runs for others. Each program gets a group
// of its own, made under the agent's group before the program runs; ending the group ends every
// process the program started, also one that left its process group or session (setsid, a
// daemon), and the group is removed once the program has ended.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// The folder of the group that `proc_cgroup` (the text of /proc/PID/cgroup) gives a process in the
// unified hierarchy (its "0::" line), under the cgroup2 mount of `mountinfo` (the text of
// /proc/PID/mountinfo) whose root holds that group. An error that says why there is none: no
// unified hierarchy, no cgroup2 mount that shows the group, a group outside the process's cgroup
// namespace or removed.
Result<std::string> CgroupFolder(std::string_view proc_cgroup, std::string_view mountinfo);

// How the processes of a group are ended by force.
enum class CgroupKill {
  kKillFile,         // writing cgroup.kill (Linux 5.14 and later)
  kFreezeAndSignal,  // freezing the group, then SIGKILL to each process its cgroup.procs lists
};

// How long removing a group waits for its processes to be gone.
inline constexpr Duration kCgroupEmptyWait = std::chrono::seconds(5);

// The group of one program: made empty, ended and removed by force. Kill may run on any thread
// while another does anything else but Remove.
class JobCgroup {
 public:
  // Makes a new group "corvqxia-job-PID-N" under `parent`, which must be a cgroup2 folder, ended
  // with `kill` (by default cgroup.kill where the kernel has it, else by freezing). The system's
  // error, or "PARENT is no cgroup2 folder".
  static Result<std::unique_ptr<JobCgroup>> Make(const std::string& parent,
                                                 std::optional<CgroupKill> kill = std::nullopt);

  // Removes the group as Remove does, dropping the error.
  ~JobCgroup();
  JobCgroup(const JobCgroup&) = delete;
  JobCgroup& operator=(const JobCgroup&) = delete;

  const std::string& path() const { return path_; }
  // The group's folder, open for clone3's CLONE_INTO_CGROUP.
  int folder_fd() const { return folder_fd_; }
  // Its cgroup.procs, open for writing: a process that writes "0" to it moves into the group.
  int procs_fd() const { return procs_fd_; }

  // Ends every process of the group and of the groups below it, at once and by force.
  Error Kill() const;

  // Ends the group's processes, waits at most `limit` for them to be gone and removes the group's
  // folder with any below it. Once removed, nothing more is done; an error leaves the folder.
  Error Remove(Duration limit = kCgroupEmptyWait);

 private:
  JobCgroup(std::string path, CgroupKill kill, int folder_fd, int procs_fd)
      : path_(std::move(path)), kill_(kill), folder_fd_(folder_fd), procs_fd_(procs_fd) {}

  const std::string path_;
  const CgroupKill kill_;
  const int folder_fd_;
  const int procs_fd_;
  bool removed_ = false;
};

}  // namespace corvqxia::platform
