#include "tools/msiexec/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "lib/platform/file.h"
#include "tools/msiexec/package.h"

namespace corvqxia::tools::msiexec {
namespace {

Error SystemError(const std::string& what, int number = errno) {
  return Error::System(number, what + ": " + std::strerror(number));
}

// The NUL-separated strings of a /proc file.
Result<std::vector<std::string>> ReadStrings(const std::string& path) {
  ASSIGN_OR_RETURN(const std::string text, platform::ReadFile(path));
  std::vector<std::string> strings;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, '\0');) strings.push_back(item);
  return strings;
}

// A descriptor that follows one process whatever becomes of its number.
class ProcessHandle {
 public:
  static Result<std::unique_ptr<ProcessHandle>> Open(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return SystemError("pidfd_open " + std::to_string(pid));
    return std::unique_ptr<ProcessHandle>(new ProcessHandle(fd));
  }
  ~ProcessHandle() { ::close(fd_); }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  Error Signal(int signal) {
    if (::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) != 0 && errno != ESRCH) {
      return SystemError("signal the agent");
    }
    return {};
  }
  // Whether the process ended within `limit`.
  bool WaitForEnd(Duration limit) {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    int result;
    while ((result = ::poll(&ready, 1, static_cast<int>(ms))) < 0 && errno == EINTR) {
    }
    return result > 0;
  }

 private:
  explicit ProcessHandle(int fd) : fd_(fd) {}
  const int fd_;
};

// The package's executable in a new file beside `executable`, with its mode.
Result<std::string> Unpack(const std::string& package, const std::string& executable) {
  struct stat old {};
  if (::stat(executable.c_str(), &old) != 0) return SystemError("stat " + executable);
  const std::string folder = std::filesystem::path(executable).parent_path();
  ASSIGN_OR_RETURN(
      std::unique_ptr<platform::File> file,
      platform::File::CreateTemp(folder, std::string(".") + kAgentName + ".new-*", 0700));
  Error write_error;
  Result<PackageHeader> header = ReadPackage(package, [&](std::string_view piece) {
    if (write_error.ok()) write_error = file->Write(piece);
  });
  Error error = !header.ok() ? header.error() : write_error;
  if (error.ok()) error = file->Sync();
  if (error.ok()) error = file->Close();
  if (error.ok()) error = platform::SetPermissions(file->path(), old.st_mode & 07777);
  if (!error.ok()) {
    (void)platform::RemoveFile(file->path());
    return error;
  }
  return file->path();
}

// Ends the process of `handle`: SIGTERM, then SIGKILL when it outlives limits.stop.
Error Stop(ProcessHandle& handle, const InstallLimits& limits) {
  RETURN_IF_ERROR(handle.Signal(SIGTERM));
  if (handle.WaitForEnd(limits.stop)) return {};
  RETURN_IF_ERROR(handle.Signal(SIGKILL));
  if (handle.WaitForEnd(limits.kill)) return {};
  return Error::New("the agent did not end");
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `agent` again as it ran, detached.
Result<pid_t> Start(const RunningProcess& agent) {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_init(&actions);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int error = ::posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &all);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (error == 0) {
      error = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
  }
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0) {
    error = ::posix_spawn_file_actions_addchdir_np(&actions, agent.working_folder.c_str());
  }
  pid_t pid = -1;
  if (error == 0) {
    error = ::posix_spawn(&pid, agent.executable.c_str(), &actions, &attributes,
                          Pointers(agent.arguments).data(), Pointers(agent.environment).data());
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return SystemError("start " + agent.executable, error);
  return pid;
}

}  // namespace

Result<RunningProcess> ReadProcess(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  RunningProcess process;
  process.pid = pid;
  std::error_code error;
  process.executable = std::filesystem::read_symlink(proc + "/exe", error);
  if (!error) process.working_folder = std::filesystem::read_symlink(proc + "/cwd", error);
  if (error) return SystemError("read " + proc, error.value());
  ASSIGN_OR_RETURN(process.arguments, ReadStrings(proc + "/cmdline"));
  ASSIGN_OR_RETURN(process.environment, ReadStrings(proc + "/environ"));
  return process;
}

Result<pid_t> Install(const std::string& package, const RunningProcess& agent,
                      const InstallLimits& limits) {
  if (std::filesystem::path(agent.executable).filename() != kAgentName) {
    return Error::New(fmt::format("the parent process {:?} is not the agent", agent.executable));
  }
  // Taken first, so that the signals reach this agent even if its number is given to another.
  ASSIGN_OR_RETURN(const std::unique_ptr<ProcessHandle> handle, ProcessHandle::Open(agent.pid));
  ASSIGN_OR_RETURN(const std::string unpacked, Unpack(package, agent.executable));
  if (Error error = Stop(*handle, limits); !error.ok()) {
    (void)platform::RemoveFile(unpacked);
    return error;
  }
  if (Error error = platform::Rename(unpacked, agent.executable); !error.ok()) {
    // The old build runs on.
    (void)platform::RemoveFile(unpacked);
    (void)Start(agent);
    return error;
  }
  return Start(agent);
}

}  // namespace corvqxia::tools::msiexec
