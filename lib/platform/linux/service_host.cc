// The service wrapper on Linux: a console program, or a systemd service of Type=notify. Stop
// requests are SIGINT and SIGTERM, taken synchronously with sigwait: CreateService blocks both in
// the calling thread, every thread started afterwards inherits that mask, and so the signals stay
// pending until Run collects them instead of ending the process or interrupting a worker.

#include "lib/platform/service_host.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/platform/file.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

constexpr char kNotifySocketVariable[] = "NOTIFY_SOCKET";

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Sends `state` (such as "READY=1") to the service manager's notification socket, a Unix datagram
// socket named by NOTIFY_SOCKET ('@' first: in the abstract namespace). Nothing to do without one.
Error Notify(const std::string& state) {
  const char* socket_name = std::getenv(kNotifySocketVariable);
  if (socket_name == nullptr || *socket_name == '\0') return {};
  const std::string name = socket_name;
  const std::string context = "notify " + state + " to " + name;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() > sizeof address.sun_path) return PosixError(context, ENAMETOOLONG);
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  // A path is sent with its terminating zero when it fits; an abstract name is exactly its bytes.
  const std::size_t path_length =
      name[0] != '@' && name.size() < sizeof address.sun_path ? name.size() + 1 : name.size();
  const auto address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_length);

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PosixError(context, errno);
  ssize_t sent;
  do {
    sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), address_length);
  } while (sent < 0 && errno == EINTR);
  const int error = sent < 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return PosixError(context, error);
  return {};
}

// Waits for SIGINT or SIGTERM, which the creating thread (and so every thread) has blocked.
Error WaitForStopRequest() {
  const sigset_t signals = StopSignals();
  int received = 0;
  if (const int error = ::sigwait(&signals, &received); error != 0) {
    return PosixError("wait for a stop signal", error);
  }
  return {};
}

class ConsoleService final : public Service, private ServiceStatus {
 public:
  explicit ConsoleService(ServiceProgram& program) : program_(program) {}

  // Start; wait for a stop request; STOPPING=1; Stop. A failed notification does not stop the
  // service (under systemd a missing READY=1 ends in a SIGTERM anyway); the first one is returned
  // after Stop unless Stop itself failed.
  Error Run() override {
    RETURN_IF_ERROR(program_.Start(*this));
    const Error waited = WaitForStopRequest();
    record(Notify("STOPPING=1"));
    RETURN_IF_ERROR(program_.Stop());
    RETURN_IF_ERROR(waited);
    std::lock_guard<std::mutex> hold(mutex_);
    return notify_error_;
  }

 private:
  void Ready() override { record(Notify("READY=1")); }

  // The reason shows as the unit's status line; a line break would end the assignment.
  void StartUpStopped(const std::string& reason) override {
    std::string status = "STATUS=" + reason;
    std::replace(status.begin(), status.end(), '\n', ' ');
    record(Notify(status));
  }

  void record(const Error& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (notify_error_.ok()) notify_error_ = error;
  }

  ServiceProgram& program_;
  std::mutex mutex_;
  Error notify_error_;
};

}  // namespace

Result<std::unique_ptr<Service>> CreateService(ServiceProgram& program,
                                               const ServiceConfig& /*config*/) {
  // The service's name and description belong to its systemd unit on Linux.
  MakeNewFilesPrivate();
  const sigset_t signals = StopSignals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    return PosixError("block stop signals", error);
  }
  return std::unique_ptr<Service>(new ConsoleService(program));
}

}  // namespace corvqxia::platform
