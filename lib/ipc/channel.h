#pragma once

// The layers of a sign-in pipe connection: the byte stream, the framing that cuts it into
// messages, and the cipher that turns messages into frames once a handshake has produced a key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

// One message of the pipe, in either direction. Wiped when freed: after a handshake, messages
// carry keys and passwords.
using Message = crypto::SecretBytes;

// A connected byte stream: the pipe server's socket, a socketpair in tests, a buffer in a fuzz
// target. Used by one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;

  // Reads at least one and at most buffer.size() bytes into `buffer` and returns the count; 0 when
  // the peer has ended the stream. A failure of the connection is returned as an error.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Writes all of `bytes`, or returns the failure.
  virtual Error Write(std::span<const std::uint8_t> bytes) = 0;
};

// A connection seen as messages: IChannel.
class IChannel {
 public:
  virtual ~IChannel() = default;

  // The next message, or nullopt when the stream has ended; an error when it failed.
  virtual Result<std::optional<Message>> Read() = 0;
  virtual Error Write(std::span<const std::uint8_t> message) = 0;
};

// Turns messages into frames and back: IPipe.
class IPipe {
 public:
  virtual ~IPipe() = default;

  // The message a frame carries; an error when the frame is refused.
  virtual Result<Message> Read(std::span<const std::uint8_t> frame) = 0;
  // The frame that carries `message`.
  virtual Result<std::vector<std::uint8_t>> Write(std::span<const std::uint8_t> message) = 0;
};

}  // namespace corvqxia::ipc
