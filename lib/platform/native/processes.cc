#include "lib/platform/native/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform::native {
namespace {

// A process held by a pidfd: it cannot be confused with a later process that gets its id.
class HeldProcess {
 public:
  HeldProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  HeldProcess& operator=(HeldProcess&&) = delete;
  ~HeldProcess() {
    if (fd_ >= 0) ::close(fd_);
  }

  pid_t pid() const { return pid_; }
  int fd() const { return fd_; }
  // False once the process has ended (ESRCH).
  bool Signal(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
  }

 private:
  pid_t pid_;
  int fd_;
};

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc() && end == text.data() + text.size();
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "Uid:" line of /proc/PID/status: real, effective, saved and file-system uid.
bool ReadUids(const std::string& folder, ProcessRecord& record) {
  std::ifstream in(folder + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    return static_cast<bool>(fields >> record.real_uid >> record.effective_uid);
  }
  return false;
}

bool ReadRecord(const std::string& proc_root, pid_t pid, ProcessRecord& record) {
  const std::string folder = proc_root + "/" + std::to_string(pid);
  record.pid = pid;
  if (!ReadUids(folder, record)) return false;
  // Both files are missing where the kernel has no audit support: no session was recorded.
  if (!ParseNumber(ReadSmallFile(folder + "/sessionid"), record.audit_session)) {
    record.audit_session = kNoAuditSession;
  }
  if (!ParseNumber(ReadSmallFile(folder + "/loginuid"), record.login_uid)) {
    record.login_uid = kNoLoginUid;
  }
  return true;
}

// Waits until every process of `held` has ended or `limit` has passed; those still running.
std::vector<HeldProcess> WaitForEnd(std::vector<HeldProcess> held, Duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!held.empty()) {
    std::vector<pollfd> fds;
    fds.reserve(held.size());
    for (const HeldProcess& process : held) fds.push_back({process.fd(), POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    std::vector<HeldProcess> running;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) running.push_back(std::move(held[i]));
    }
    held = std::move(running);
  }
  return held;
}

}  // namespace

Result<std::vector<ProcessRecord>> ListProcesses(const std::string& proc_root) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(proc_root.c_str()), ::closedir);
  if (!folder) return PosixError("open " + proc_root, errno);
  std::vector<ProcessRecord> processes;
  while (const dirent* entry = ::readdir(folder.get())) {
    pid_t pid = 0;
    if (!ParseNumber(entry->d_name, pid) || pid <= 0) continue;
    ProcessRecord record;
    if (ReadRecord(proc_root, pid, record)) processes.push_back(record);
  }
  return processes;
}

Result<std::size_t> EndProcesses(const std::function<bool(const ProcessRecord&)>& which,
                                 Duration grace, const std::string& proc_root) {
  ASSIGN_OR_RETURN(const std::vector<ProcessRecord> processes, ListProcesses(proc_root));
  std::vector<HeldProcess> held;
  for (const ProcessRecord& listed : processes) {
    if (listed.pid == ::getpid() || !which(listed)) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, listed.pid, 0));
    if (fd < 0) continue;  // ended meanwhile
    HeldProcess process(listed.pid, fd);
    // Read again now that the id is held: the process listed may have ended and its id been
    // given to another before the pidfd was opened.
    ProcessRecord record;
    if (!ReadRecord(proc_root, listed.pid, record) || !which(record)) continue;
    if (process.Signal(SIGTERM)) held.push_back(std::move(process));
  }
  const std::size_t signalled = held.size();
  std::vector<HeldProcess> stubborn = WaitForEnd(std::move(held), grace);
  for (const HeldProcess& process : stubborn) process.Signal(SIGKILL);
  stubborn = WaitForEnd(std::move(stubborn), grace);
  if (!stubborn.empty()) {
    return Error::New("process " + std::to_string(stubborn.front().pid()) +
                      " did not end after SIGKILL");
  }
  return signalled;
}

}  // namespace corvqxia::platform::native
