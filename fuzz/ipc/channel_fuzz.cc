// Reads a client's byte stream through a connection's channel after its handshake: frames cut by
// the framing, then opened with the session key kKey. Every message that opens is sent back
// through the channel, and a second channel with the same key must read those frames back as the
// same messages. The seed corpus holds frames sealed with kKey: requests, one without its
// delimiter, a plain request and short frames.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/ipc/buffer_connection.h"
#include "lib/crypto/encryption.h"
#include "lib/ipc/channel_pipe.h"
#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/string_ipc.h"

namespace corvqxia::ipc {
namespace {

// The session key of the seed frames: the bytes 0 to 31.
constexpr std::array<std::uint8_t, 32> kKey = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                               11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                               22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void Check(bool condition) {
  if (!condition) std::abort();
}

ChannelPipe EncryptedPipe(Connection& connection) {
  ChannelPipe pipe(std::make_unique<StringIpc>(connection, kDelimiter));
  Result<std::unique_ptr<EncryptedChannel>> cipher = NewEncryptedChannel(kKey);
  Check(cipher.ok());
  pipe.SetCipher(std::move(*cipher));
  return pipe;
}

// The messages that `pipe` reads until the end of the stream or a failure.
std::vector<Message> ReadAll(ChannelPipe& pipe) {
  std::vector<Message> messages;
  for (;;) {
    Result<std::optional<Message>> message = pipe.Read();
    if (!message.ok() || !message->has_value()) return messages;
    messages.push_back(std::move(**message));
  }
}

}  // namespace
}  // namespace corvqxia::ipc

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvqxia::ipc;  // NOLINT(google-build-using-namespace)
  using corvqxia::crypto::kNonceSize;
  using corvqxia::crypto::kTagSize;
  BufferConnection connection(std::span<const std::uint8_t>(data, size), kMaxFrameSize);
  ChannelPipe pipe = EncryptedPipe(connection);
  std::vector<Message> messages = ReadAll(pipe);
  // A message that came as a last frame without delimiter may be too long to be sent in one.
  std::erase_if(messages, [](const Message& message) {
    return message.size() + kNonceSize + kTagSize + kDelimiter.size() > kMaxFrameSize;
  });
  for (const Message& message : messages) Check(pipe.Write(message).ok());

  BufferConnection echo(connection.written(), kMaxFrameSize);
  ChannelPipe reader = EncryptedPipe(echo);
  Check(ReadAll(reader) == messages);
  return 0;
}
