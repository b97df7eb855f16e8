#include "lib/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/linux/job_cgroup.h"
#include "lib/platform/linux/launch.h"
#include "lib/platform/linux/posix_error.h"
#include "lib/platform/machine.h"

extern char** environ;

namespace corvqxia::platform {
namespace {

// The read end of a pipe that holds `input` and then its end; -1 with errno set on failure.
int InputPipe(std::string_view input) {
  if (input.size() > kMaxChildInput) {
    errno = E2BIG;
    return -1;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  // An empty pipe takes PIPE_BUF bytes in one write.
  const ssize_t written = ::write(ends[1], input.data(), input.size());
  const int write_error = errno;
  ::close(ends[1]);
  if (written != static_cast<ssize_t>(input.size())) {
    ::close(ends[0]);
    errno = written < 0 ? write_error : EIO;
    return -1;
  }
  return ends[0];
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The name and home folder of the account the agent runs as; empty when it has none.
std::pair<std::string, std::string> account() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return {found->pw_name, found->pw_dir};
}

}  // namespace

std::vector<std::string> ScriptEnvironment() {
  const char* path = std::getenv("PATH");
  const auto [user, home] = account();
  return {
      std::string("PATH=") +
          (path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
      "HOME=" + (home.empty() ? std::string("/") : home),
      "USER=" + user,
      "LOGNAME=" + user,
      "SHELL=/bin/sh",
      "LANG=C.UTF-8",
      "TMPDIR=" + TempDirectory(),
      "CORVQXIA_MACHINE_ROOT=" + MachineRoot(),
  };
}

Result<std::string> FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const std::size_t end = std::min(folders.find(':'), folders.size());
    // An empty entry is the working folder.
    const std::string folder = end == 0 ? "." : std::string(folders.substr(0, end));
    if (std::string candidate = folder + "/" + program; IsExecutableFile(candidate)) {
      return candidate;
    }
    if (end == folders.size()) break;
    folders.remove_prefix(end + 1);
  }
  return Error::System(ENOENT, std::generic_category().message(ENOENT));
}

Result<std::string> OwnCgroup() {
  ASSIGN_OR_RETURN(const std::string groups, ReadFile("/proc/self/cgroup"));
  ASSIGN_OR_RETURN(const std::string mounts, ReadFile("/proc/self/mountinfo"));
  return CgroupFolder(groups, mounts);
}

ChildProcess::ChildProcess(int pid, int output, int end_fd, std::unique_ptr<JobCgroup> cgroup,
                           Result<std::string> cgroup_folder)
    : pid_(pid),
      output_(output),
      end_fd_(end_fd),
      cgroup_(std::move(cgroup)),
      cgroup_folder_(std::move(cgroup_folder)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::string_view input,
                                                          const std::string& cgroup_parent) {
  Result<std::string> path = FindProgram(program);
  if (!path.ok()) return Error::Prefix("start " + program, path.error());
  const int input_end = input.empty() ? -1 : InputPipe(input);
  if (!input.empty() && input_end < 0) return PosixError("input for " + program, errno);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    const int pipe_error = errno;
    if (input_end >= 0) ::close(input_end);
    return PosixError("pipe", pipe_error);
  }
  const int read_end = pipe_ends[0];
  const int write_end = pipe_ends[1];

  Result<std::unique_ptr<JobCgroup>> cgroup =
      cgroup_parent.empty()
          ? Result<std::unique_ptr<JobCgroup>>(Error::New("no control group folder to make one in"))
          : JobCgroup::Make(cgroup_parent);
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  LaunchRequest request{.path = *path,
                        .arguments = command,
                        .environment = ScriptEnvironment(),
                        .input = input_end,
                        .output = write_end,
                        .cgroup = cgroup.ok() ? cgroup->get() : nullptr};
  Result<Launched> launched = Launch(request);
  Error no_cgroup = cgroup.error();
  if (!launched.ok() && launched.error().Is(ErrCgroupNotEntered())) {
    // Nothing of the program ran: it runs without a group of its own.
    no_cgroup = launched.error();
    cgroup = no_cgroup;
    request.cgroup = nullptr;
    launched = Launch(request);
  }
  // Only the child writes: its end here would keep the pipe open after the child's tree ended.
  ::close(write_end);
  if (input_end >= 0) ::close(input_end);
  if (!launched.ok()) {
    ::close(read_end);
    return Error::Prefix("start " + program, launched.error());
  }
  Result<std::string> folder = no_cgroup;
  if (cgroup.ok()) folder = (*cgroup)->path();
  // The id stays the program's until it is reaped, so the pidfd cannot name another process.
  int end_fd = launched->pidfd;
  if (end_fd < 0) end_fd = static_cast<int>(::syscall(SYS_pidfd_open, launched->pid, 0));
  const int pidfd_error = errno;
  std::unique_ptr<ChildProcess> child(new ChildProcess(launched->pid, read_end, end_fd,
                                                       cgroup.ok() ? std::move(*cgroup) : nullptr,
                                                       std::move(folder)));
  if (end_fd < 0) return PosixError("start " + program, pidfd_error);
  return child;
}

ChildProcess::~ChildProcess() {
  (void)End();
  ::close(output_);
  if (end_fd_ >= 0) ::close(end_fd_);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

Result<std::size_t> ChildProcess::ReadOutput(std::span<char> buffer, Duration afterEnd) {
  for (;;) {
    int wait_ms = -1;  // until there is output or the program ends
    if (end_seen_ && bytes_before_end_ == 0) {
      const Duration left = read_until_ - std::chrono::steady_clock::now();
      if (left <= Duration::zero()) return std::size_t{0};
      wait_ms = static_cast<int>(std::min<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
    }
    std::array<pollfd, 2> watched{{{output_, POLLIN, 0}, {end_seen_ ? -1 : end_fd_, POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), wait_ms) < 0) {
      if (errno == EINTR) continue;
      return PosixError("wait for output of process " + std::to_string(pid_), errno);
    }
    if (watched[1].revents != 0) {
      // Everything the program wrote is in the pipe by now; later bytes come from processes that
      // outlive it.
      int pending = 0;
      if (::ioctl(output_, FIONREAD, &pending) != 0) {
        return PosixError("read output of process " + std::to_string(pid_), errno);
      }
      end_seen_ = true;
      bytes_before_end_ = static_cast<std::size_t>(pending);
      read_until_ = SteadyDeadline(afterEnd);
      continue;
    }
    if (watched[0].revents == 0) continue;  // the wait passed: checked above
    const std::size_t wanted =
        bytes_before_end_ > 0 ? std::min(bytes_before_end_, buffer.size()) : buffer.size();
    const ssize_t count = ::read(output_, buffer.data(), wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return PosixError("read output of process " + std::to_string(pid_), errno);
    }
    bytes_before_end_ -= std::min(bytes_before_end_, static_cast<std::size_t>(count));
    return static_cast<std::size_t>(count);
  }
}

Result<std::optional<int>> ChildProcess::Wait() {
  siginfo_t info{};
  // WNOWAIT leaves the ended program a zombie that keeps its id (and its group's id) taken until
  // the destructor reaps it.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return PosixError("wait for process " + std::to_string(pid_), errno);
  }
  waited_ = true;
  if (info.si_code == CLD_EXITED) return std::optional<int>(info.si_status);
  return std::optional<int>();
}

Error ChildProcess::KillTree() const {
  Error first;
  if (cgroup_) first = cgroup_->Kill();
  // The program's zombie keeps the group's id taken until it is reaped, so the id names no other
  // group; one that has no process left any more is no error.
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH && first.ok()) {
    first = PosixError("kill process group " + std::to_string(pid_), errno);
  }
  return first;
}

Error ChildProcess::End() {
  Error first = KillTree();
  if (Result<std::optional<int>> ended = Wait(); !ended.ok() && first.ok()) first = ended.error();
  if (cgroup_) {
    if (Error error = cgroup_->Remove(); error && first.ok()) first = error;
  }
  return first;
}

Error StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(std::optional<int> exitCode)> ended) {
  Result<std::string> path = FindProgram(program);
  if (!path.ok()) return Error::Prefix("start " + program, path.error());
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    environment.emplace_back(*variable);
  Result<Launched> launched = Launch(
      {.path = *path, .arguments = command, .environment = environment, .own_session = true});
  if (!launched.ok()) return Error::Prefix("start " + program, launched.error());
  if (launched->pidfd >= 0) ::close(launched->pidfd);
  const pid_t pid = launched->pid;
  // Nothing waits for the program, yet its exit status must be collected so that it leaves no
  // zombie behind; this thread does only that and may outlive everything else in the agent.
  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    int reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != pid || !ended) return;
    ended(WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt);
  }).detach();
  return {};
}

}  // namespace corvqxia::platform
