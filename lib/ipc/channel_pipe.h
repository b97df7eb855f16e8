#pragma once

// ChannelPipe: a connection's framing and, once a handshake has succeeded, its cipher, seen as one
// channel of plain messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "lib/ipc/channel.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

class ChannelPipe final : public IChannel {
 public:
  // NewChannelPipe: plain messages over `framing` until SetCipher.
  explicit ChannelPipe(std::unique_ptr<IChannel> framing) : c_(std::move(framing)) {}

  // Encrypts every later message in both directions with `cipher`; a later call replaces it.
  void SetCipher(std::unique_ptr<IPipe> cipher) { d_ = std::move(cipher); }

  // The next message, decrypted when a cipher is set; the end of the stream and the framing's
  // failures pass unchanged, and a frame the cipher refuses is returned as its failure.
  Result<std::optional<Message>> Read() override;
  // Writes `message`, encrypted first when a cipher is set.
  Error Write(std::span<const std::uint8_t> message) override;

 private:
  std::unique_ptr<IChannel> c_;
  std::unique_ptr<IPipe> d_;  // none before the handshake
};

}  // namespace corvqxia::ipc
