#include "lib/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
#include <thread>
#include <utility>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/linux/posix_error.h"
#include "lib/platform/machine.h"

extern char** environ;

namespace corvqxia::platform {
namespace {

// The spawn attributes and file actions of one start, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A process group of its own (and a session of its own when `own_session`), no blocked signal,
  // every signal's default disposition; standard input from `input` and standard output and error
  // into `output` (the null device for either when it is -1), nothing else inherited. An error
  // number, or 0.
  int Prepare(int input, int output, bool own_session) {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    const short flags = (own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int error = ::posix_spawnattr_setflags(&attributes_, flags)) return error;
    if (int error = ::posix_spawnattr_setpgroup(&attributes_, 0)) return error;
    if (int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    if (input < 0) {
      if (int error = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null",
                                                         O_RDONLY, 0)) {
        return error;
      }
    } else if (int error = ::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO)) {
      return error;
    }
    if (output < 0) {
      if (int error = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null",
                                                         O_WRONLY, 0)) {
        return error;
      }
    } else if (int error = ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO)) {
      return error;
    }
    if (int error = ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO)) {
      return error;
    }
    // Descriptors that a library opened without close-on-exec stay behind as well.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

// The null-terminated array of pointers into `texts` that exec takes.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> array;
  array.reserve(texts.size() + 1);
  for (const std::string& text : texts) array.push_back(const_cast<char*>(text.c_str()));
  array.push_back(nullptr);
  return array;
}

// Starts `program` as SpawnSetup::Prepare(`input`, `output`, `own_session`) describes, with
// `environment`; the error number, or 0.
int Spawn(const std::string& program, const std::vector<std::string>& arguments, int input,
          int output, bool own_session, char* const* environment, pid_t& pid) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argv = pointers(command);

  SpawnSetup setup;
  if (int error = setup.Prepare(input, output, own_session)) return error;
  return ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                        environment);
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

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::string_view input) {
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

  pid_t pid = -1;
  const std::vector<std::string> environment = ScriptEnvironment();
  const int error =
      Spawn(program, arguments, input_end, write_end, false, pointers(environment).data(), pid);
  // Only the child writes: its end here would keep the pipe open after the child's tree ended.
  ::close(write_end);
  if (input_end >= 0) ::close(input_end);
  if (error != 0) {
    ::close(read_end);
    return PosixError("start " + program, error);
  }
  // The id stays the program's until it is reaped, so the pidfd cannot name another process.
  const int end_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int pidfd_error = errno;
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, read_end, end_fd));
  if (end_fd < 0) return PosixError("start " + program, pidfd_error);
  return child;
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
    (void)KillTree();
    (void)Wait();
  }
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
  if (::kill(-pid_, SIGKILL) != 0) {
    return PosixError("kill process group " + std::to_string(pid_), errno);
  }
  return {};
}

Error StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(std::optional<int> exitCode)> ended) {
  pid_t pid = -1;
  if (int error = Spawn(program, arguments, -1, -1, true, environ, pid)) {
    return PosixError("start " + program, error);
  }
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
