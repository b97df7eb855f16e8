#include "lib/platform/linux/launch.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <system_error>

#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

// The step at which a child failed before the program ran, reported through its status pipe.
enum class Stage : int { kSetUp = 1, kEnterCgroup, kExecute };

struct ChildFailure {
  Stage stage;
  int error;
};

// Everything the child uses, made before it exists. The three descriptors are above the standard
// ones, so that moving them onto 0, 1 and 2 never overwrites one still needed.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int input;
  int output;
  int status;             // the write end of the status pipe
  int enter_cgroup = -1;  // cgroup.procs that the child writes "0" to, or -1
  bool own_session = false;
};

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// `fd` itself when it is above the standard descriptors, else a close-on-exec copy above them.
Error LiftAboveStandard(int fd, Descriptor& lifted) {
  if (fd > STDERR_FILENO) return {};
  lifted.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (lifted.get() < 0) return PosixError("duplicate descriptor", errno);
  return {};
}

// The child runs on a copy of the agent's memory, taken while other threads may hold locks, so
// from its creation to the program it calls no library function that may take one: system calls
// through syscall() only, and no sanitizer instrumentation.
#define CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

[[noreturn]] CHILD_CODE void Fail(const ChildPlan& plan, Stage stage) {
  const ChildFailure failure{stage, errno};
  ::syscall(SYS_write, plan.status, &failure, sizeof failure);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Closes every descriptor above the standard ones but `keep`.
CHILD_CODE void CloseAllBut(int keep) {
  const unsigned first = STDERR_FILENO + 1;
  const unsigned kept = static_cast<unsigned>(keep);
  if ((kept == first || ::syscall(SYS_close_range, first, kept - 1, 0) == 0) &&
      ::syscall(SYS_close_range, kept + 1, ~0U, 0) == 0) {
    return;
  }
  // Before Linux 5.9: one by one, up to the descriptor limit.
  rlimit limit{};
  rlim_t top = 1 << 16;
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    top = limit.rlim_cur < INT_MAX ? limit.rlim_cur : INT_MAX;
  }
  for (rlim_t fd = first; fd < top; ++fd) {
    if (static_cast<int>(fd) != keep) ::syscall(SYS_close, static_cast<int>(fd));
  }
}

// The child's part, from its creation to the program. Every signal is blocked when it starts.
[[noreturn]] CHILD_CODE void RunChild(const ChildPlan& plan) {
  // The kernel's sigaction and signal set, all zero: the default action (SIG_DFL is 0), no flags,
  // no signal blocked; larger than either on every architecture.
  const unsigned long zero[8] = {};
  const unsigned long set_size = (NSIG - 1) / 8;
  // SIGKILL and SIGSTOP refuse a change and stay as they are.
  for (int signal = 1; signal < NSIG; ++signal) {
    ::syscall(SYS_rt_sigaction, signal, zero, nullptr, set_size);
  }
  if (plan.enter_cgroup >= 0 && ::syscall(SYS_write, plan.enter_cgroup, "0", 1) != 1) {
    Fail(plan, Stage::kEnterCgroup);
  }
  const long grouped = plan.own_session ? ::syscall(SYS_setsid) : ::syscall(SYS_setpgid, 0, 0);
  if (grouped < 0 || ::syscall(SYS_dup3, plan.input, STDIN_FILENO, 0) < 0 ||
      ::syscall(SYS_dup3, plan.output, STDOUT_FILENO, 0) < 0 ||
      ::syscall(SYS_dup3, plan.output, STDERR_FILENO, 0) < 0) {
    Fail(plan, Stage::kSetUp);
  }
  CloseAllBut(plan.status);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, zero, nullptr, set_size);
  ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  Fail(plan, Stage::kExecute);
}

// Every signal blocked on the calling thread while it lives, so that no handler of the agent's
// runs in a child before the child has set the default ones.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// How a child was made: its id (-1 when none was, with errno set), its pidfd when the kernel gave
// one, and whether the parent was held until the child ran the program or ended.
struct Cloned {
  pid_t pid = -1;
  int pidfd = -1;
  bool held = false;
};

// Makes the child, which carries out `plan` and never returns here: clone3 with a pidfd, the
// parent held until the child runs the program (CLONE_VFORK), and the child in `cgroup_fd`'s group
// from its creation when that is 0 or more. Without such a group, a plain fork where the kernel
// has no clone3 or a filter refuses it.
CHILD_CODE Cloned CloneRunning(const ChildPlan& plan, int cgroup_fd) {
  int pidfd = -1;
  clone_args args{};
  args.flags = CLONE_PIDFD | CLONE_VFORK;
  args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
  args.exit_signal = SIGCHLD;
  if (cgroup_fd >= 0) {
    args.flags |= CLONE_INTO_CGROUP;
    args.cgroup = static_cast<std::uint64_t>(cgroup_fd);
  }
  pid_t pid = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
  if (pid == 0) RunChild(plan);
  if (pid > 0) return {pid, pidfd, true};
  if (cgroup_fd >= 0 || (errno != ENOSYS && errno != EPERM)) return {};
  pid = ::_Fork();
  if (pid == 0) RunChild(plan);
  return {pid, -1, false};
}

// The child made by the means `entry` asks for, carrying out `plan`.
Result<Cloned> Clone(const ChildPlan& plan, const LaunchRequest& request, CgroupEntry entry) {
  const bool into = request.cgroup != nullptr && entry == CgroupEntry::kAtCreation;
  const Cloned cloned = CloneRunning(plan, into ? request.cgroup->folder_fd() : -1);
  if (cloned.pid > 0) return cloned;
  if (into) {
    return Error::Wrap(PosixError("clone into " + request.cgroup->path(), errno).Message(),
                       ErrCgroupNotEntered());
  }
  return PosixError("make a child process", errno);
}

// What the child reported before the program ran: none when it ran the program. A held parent
// reads what is there; another waits until the child ran the program or ended.
std::optional<ChildFailure> ReadFailure(int status, bool held) {
  if (held) ::fcntl(status, F_SETFL, O_NONBLOCK);
  ChildFailure failure{};
  for (;;) {
    const ssize_t count = ::read(status, &failure, sizeof failure);
    if (count == static_cast<ssize_t>(sizeof failure)) return failure;
    if (count < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

Error FailureError(const ChildFailure& failure, const LaunchRequest& request) {
  switch (failure.stage) {
    case Stage::kEnterCgroup:
      return Error::Wrap(PosixError("enter " + request.cgroup->path(), failure.error).Message(),
                         ErrCgroupNotEntered());
    case Stage::kSetUp:
      return PosixError("set up the child", failure.error);
    case Stage::kExecute:
      break;
  }
  return Error::System(failure.error, std::generic_category().message(failure.error));
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> array;
  array.reserve(texts.size() + 1);
  for (const std::string& text : texts) array.push_back(const_cast<char*>(text.c_str()));
  array.push_back(nullptr);
  return array;
}

}  // namespace

const Error& ErrCgroupNotEntered() {
  static const Error error = Error::New("control group not entered");
  return error;
}

Result<Launched> Launch(const LaunchRequest& request) {
  Result<Launched> launched = LaunchBy(request, CgroupEntry::kAtCreation);
  if (request.cgroup == nullptr || launched.ok() || !launched.error().Is(ErrCgroupNotEntered())) {
    return launched;
  }
  return LaunchBy(request, CgroupEntry::kBeforeExec);
}

Result<Launched> LaunchBy(const LaunchRequest& request, CgroupEntry entry) {
  Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return PosixError("open /dev/null", errno);
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return PosixError("pipe", errno);
  Descriptor status_read(status_pipe[0]);
  Descriptor status_write(status_pipe[1]);
  Descriptor lifted_input;
  Descriptor lifted_output;
  Descriptor lifted_status;
  const int input = request.input >= 0 ? request.input : null_device.get();
  const int output = request.output >= 0 ? request.output : null_device.get();
  RETURN_IF_ERROR(LiftAboveStandard(input, lifted_input));
  RETURN_IF_ERROR(LiftAboveStandard(output, lifted_output));
  RETURN_IF_ERROR(LiftAboveStandard(status_write.get(), lifted_status));
  const std::vector<char*> argv = Pointers(request.arguments);
  const std::vector<char*> envp = Pointers(request.environment);
  ChildPlan plan{
      .path = request.path.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .input = lifted_input.get() >= 0 ? lifted_input.get() : input,
      .output = lifted_output.get() >= 0 ? lifted_output.get() : output,
      .status = lifted_status.get() >= 0 ? lifted_status.get() : status_write.get(),
  };
  plan.own_session = request.own_session;
  if (request.cgroup != nullptr && entry == CgroupEntry::kBeforeExec) {
    plan.enter_cgroup = request.cgroup->procs_fd();
  }

  Result<Cloned> cloned = [&] {
    const SignalsBlocked blocked;
    return Clone(plan, request, entry);
  }();
  if (!cloned.ok()) return cloned.error();
  // Only the child writes: the parent's end would keep the pipe open for ever.
  status_write.Reset();
  lifted_status.Reset();
  if (const std::optional<ChildFailure> failure = ReadFailure(status_read.get(), cloned->held)) {
    if (cloned->pidfd >= 0) ::close(cloned->pidfd);
    int ignored;
    while (::waitpid(cloned->pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return FailureError(*failure, request);
  }
  return Launched{cloned->pid, cloned->pidfd};
}

}  // namespace corvqxia::platform
