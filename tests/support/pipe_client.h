#pragma once

// A client of the agent's pipe over its Unix stream socket, as the sign-in client connects: raw
// bytes out, raw bytes in, and the end of the stream seen from the client's side.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvqxia::testing {

class PipeClient {
 public:
  // A socket not connected yet (see Connect).
  PipeClient() : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    // No read waits for ever on a server that does not answer: it fails as the stream's end would.
    const timeval limit{.tv_sec = kReceiveLimitSeconds, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  // Connects to the socket at `path`; Connected() tells whether that worked.
  explicit PipeClient(const std::string& path) : PipeClient() { Connect(path); }
  ~PipeClient() { Close(); }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Connects to the socket at `path`; false when that failed, with ConnectErrno() telling why.
  bool Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connect_errno_ = 0;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      connect_errno_ = errno;
    }
    return Connected();
  }

  bool Connected() const { return connect_errno_ == 0; }
  int ConnectErrno() const { return connect_errno_; }

  // Writes `bytes` as they are.
  void Send(std::string_view bytes) { ASSERT_TRUE(TrySend(bytes)) << "send: " << errno; }

  // Writes `bytes` as they are; false when the stream fails first (a server that has already
  // ended the connection), with errno telling why.
  bool TrySend(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  // Reads until `delimiter` has arrived and returns what came before it; nullopt when the stream
  // ends (or fails, or stays silent for kReceiveLimitSeconds) first.
  std::optional<std::string> ReceiveUntil(std::string_view delimiter) {
    for (;;) {
      const std::size_t at = pending_.find(delimiter);
      if (at != std::string::npos) {
        std::string message = pending_.substr(0, at);
        pending_.erase(0, at + delimiter.size());
        return message;
      }
      char buffer[4096];
      const ssize_t count = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (count <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // True when the server has ended the stream (after anything still unread); false when it fails
  // or stays silent for kReceiveLimitSeconds.
  bool Ended() {
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0) {
    }
    return count == 0 || errno == ECONNRESET;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr int kReceiveLimitSeconds = 30;

  int fd_;
  int connect_errno_ = ENOTCONN;
  std::string pending_;
};

// Waits until a listener answers at `path`, for a server started on another thread; false when
// none has after 10 seconds.
inline bool WaitUntilListening(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!PipeClient(path).Connected()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvqxia::testing
