// The named pipe as a Unix stream socket. A listener waits in poll on its socket and on an eventfd
// that Close writes to, so that Close ends a wait in progress without closing a descriptor another
// thread is using; the descriptors are closed when the listener is destroyed.
//
// Windows refuses a pipe's first instance while another process holds the name. Here a socket
// file may also be left behind by a process that ended without removing it, so a name in use is
// probed with a connect: refused means nobody listens and the file is replaced, an answer means a
// live listener holds it.

#include "lib/platform/named_pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include "lib/platform/file.h"
#include "lib/platform/linux/posix_error.h"
#include "lib/platform/machine.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace {

constexpr int kFolderPermissions = 0700;
constexpr int kSocketPermissions = 0600;

// A descriptor closed when the holder goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A connection's socket. Reads and writes wait in poll, so that they keep to their time limits;
// Disconnect shuts both directions down, which wakes a wait in progress.
class SocketConnection final : public PipeConnection {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SocketConnection(Fd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      if (ended_.load()) return 0;
      const ssize_t count = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return PosixError("read pipe", errno);
      RETURN_IF_ERROR(WaitUntil(POLLIN, read_deadline_, "read pipe"));
    }
  }

  Error Write(std::span<const std::uint8_t> bytes) override {
    const TimePoint deadline = DeadlineAfter(write_limit_);
    while (!bytes.empty()) {
      const ssize_t count =
          ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count >= 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return PosixError("write pipe", errno);
      RETURN_IF_ERROR(WaitUntil(POLLOUT, deadline, "write pipe"));
    }
    return {};
  }

  void SetReadTimeLimit(Duration limit) override { read_deadline_ = DeadlineAfter(limit); }
  void SetWriteTimeLimit(Duration limit) override { write_limit_ = limit; }

  Result<std::uint32_t> ClientUserId() override {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
      return PosixError("pipe client credentials", errno);
    }
    return static_cast<std::uint32_t>(credentials.uid);
  }

  void Disconnect() override {
    ended_.store(true);
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  // The time point `limit` from now; none for kNoLimit.
  static TimePoint DeadlineAfter(Duration limit) {
    if (limit < Duration::zero()) return TimePoint::max();
    return SteadyDeadline(limit);
  }

  // Waits until the socket is ready for `events` (or ended); at `deadline` the connection is ended
  // and the time-out returned as the failure of `operation`.
  Error WaitUntil(short events, TimePoint deadline, const char* operation) {
    for (;;) {
      pollfd fd = {fd_.get(), events, 0};
      const int ready = ::poll(&fd, 1, PollTimeout(deadline));
      if (ready > 0) return {};
      if (ready < 0 && errno != EINTR) return PosixError(operation, errno);
      if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
        Disconnect();
        return PosixError(operation, ETIMEDOUT);
      }
    }
  }

  // poll's time-out in milliseconds until `deadline`, rounded up; -1 for none.
  static int PollTimeout(TimePoint deadline) {
    if (deadline == TimePoint::max()) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        left.count(), 0, std::numeric_limits<int>::max()));
  }

  Fd fd_;
  std::atomic<bool> ended_ = false;  // set by Disconnect, from any thread
  TimePoint read_deadline_ = TimePoint::max();
  Duration write_limit_ = kNoLimit;
};

class SocketListener final : public PipeListener {
 public:
  SocketListener(Fd socket, Fd wake, std::string path, ino_t inode)
      : socket_(std::move(socket)), wake_(std::move(wake)), path_(std::move(path)), inode_(inode) {}

  Result<std::unique_ptr<PipeConnection>> Accept() override {
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return PosixError("wait for pipe client", errno);
      }
      if (closed_.load()) return ErrPipeClosed();
      Fd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0)
        return std::unique_ptr<PipeConnection>(new SocketConnection(std::move(client)));
      // The client may have given up between poll and accept.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return PosixError("accept pipe client " + path_, errno);
    }
  }

  Error Close() override {
    if (closed_.exchange(true)) return {};
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof(one)) < 0) return PosixError("wake pipe listener", errno);
    // The name is released unless another listener has taken it over since.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_ &&
        ::unlink(path_.c_str()) != 0) {
      return PosixError("remove " + path_, errno);
    }
    return {};
  }

 private:
  const Fd socket_;
  const Fd wake_;
  const std::string path_;
  const ino_t inode_;
  std::atomic<bool> closed_ = false;
};

// The address of the socket file at `path`.
Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return PosixError("pipe " + path, ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Error Bind(int socket, const sockaddr_un& address) {
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return PosixError(std::string("bind ") + address.sun_path, errno);
  }
  return {};
}

// Whether a listener answers at `address`: false when the connection is refused (a socket file
// left behind, or no socket at all).
Result<bool> Answers(const sockaddr_un& address) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return PosixError("socket", errno);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    return true;
  }
  if (errno == ECONNREFUSED || errno == ENOENT) return false;
  return PosixError(std::string("probe ") + address.sun_path, errno);
}

// Binds `socket` at `address`, replacing a socket file that nobody answers on.
Error BindFirstInstance(int socket, const sockaddr_un& address) {
  Error error = Bind(socket, address);
  if (error.SystemCode() != EADDRINUSE) return error;
  ASSIGN_OR_RETURN(const bool answers, Answers(address));
  if (answers) {
    return WindowsError(std::string("create pipe ") + address.sun_path + " (in use)",
                        kErrorAccessDenied);
  }
  if (::unlink(address.sun_path) != 0 && errno != ENOENT) {
    return PosixError(std::string("remove stale ") + address.sun_path, errno);
  }
  return Bind(socket, address);
}

}  // namespace

const Error& ErrPipeClosed() {
  static const Error error = Error::New("pipe closed");
  return error;
}

std::string PipePath(const std::string& name) {
  return JoinPath(JoinPath(MachineRoot(), "pipe"), name);
}

Result<std::unique_ptr<PipeListener>> ListenPipe(const std::string& name) {
  const std::string path = PipePath(name);
  ASSIGN_OR_RETURN(const sockaddr_un address, SocketAddress(path));

  const std::string folder = JoinPath(MachineRoot(), "pipe");
  RETURN_IF_ERROR(CreateDirectories(folder));
  RETURN_IF_ERROR(SetPermissions(folder, kFolderPermissions));

  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return PosixError("socket", errno);
  RETURN_IF_ERROR(BindFirstInstance(socket.get(), address));
  RETURN_IF_ERROR(SetPermissions(path, kSocketPermissions));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PosixError("stat " + path, errno);
  if (::listen(socket.get(), SOMAXCONN) != 0) return PosixError("listen " + path, errno);
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return PosixError("eventfd", errno);
  return std::unique_ptr<PipeListener>(
      new SocketListener(std::move(socket), std::move(wake), path, info.st_ino));
}

Result<std::unique_ptr<PipeConnection>> ConnectPipe(const std::string& name) {
  const std::string path = PipePath(name);
  ASSIGN_OR_RETURN(const sockaddr_un address, SocketAddress(path));
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return PosixError("socket", errno);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    return std::unique_ptr<PipeConnection>(new SocketConnection(std::move(socket)));
  }
  if (errno == ENOENT || errno == ECONNREFUSED) {
    return WindowsError("open pipe " + path, kErrorFileNotFound);
  }
  return PosixError("open pipe " + path, errno);
}

bool IsResourceShortage(const Error& accept_failure) {
  const std::optional<int> code = accept_failure.SystemCode();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

bool IsTrustedPipeClient(std::uint32_t client_user_id, std::uint32_t own_user_id) {
  return client_user_id == 0 || client_user_id == own_user_id;
}

bool IsTrustedPipeClient(std::uint32_t client_user_id) {
  return IsTrustedPipeClient(client_user_id, static_cast<std::uint32_t>(::geteuid()));
}

}  // namespace corvqxia::platform
