#pragma once

// Both ends of a connected pair of Unix stream sockets, each a Connection, as the pipe server's
// connections are.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/secret_bytes.h"
#include "lib/ipc/channel.h"

namespace corvqxia::ipc::testing {

class SocketEnd final : public Connection {
 public:
  explicit SocketEnd(int fd) : fd_(fd) {}
  SocketEnd(const SocketEnd&) = delete;
  SocketEnd& operator=(const SocketEnd&) = delete;
  ~SocketEnd() override { Close(); }

  // Makes every Read return at most `bytes` bytes, so that a message arrives in pieces.
  void LimitReads(std::size_t bytes) { read_limit_ = bytes; }

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t size = std::min(buffer.size(), read_limit_);
    ssize_t count = 0;
    do {
      count = ::read(fd_, buffer.data(), size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return Error::System(errno, "read failed");
    return static_cast<std::size_t>(count);
  }

  Error Write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return Error::System(errno, "write failed");
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return Error();
  }

  // Writes raw bytes, as a client does.
  void Send(std::string_view bytes) {
    ASSERT_TRUE(Write(crypto::AsBytes(bytes)).ok()) << "sending " << bytes.size() << " bytes";
  }
  // Ends the stream towards the peer, which reads its end after what was sent.
  void EndWrites() { ::shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::size_t read_limit_ = std::numeric_limits<std::size_t>::max();
};

struct SocketPair {
  SocketPair() : SocketPair(Make()) {}

  SocketEnd server;
  SocketEnd client;

 private:
  struct Fds {
    int server;
    int client;
  };
  explicit SocketPair(Fds fds) : server(fds.server), client(fds.client) {}
  static Fds Make() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0) << "socketpair: " << errno;
    return {fds[0], fds[1]};
  }
};

inline std::string Text(std::span<const std::uint8_t> bytes) {
  return std::string(crypto::AsText(bytes));
}

}  // namespace corvqxia::ipc::testing
