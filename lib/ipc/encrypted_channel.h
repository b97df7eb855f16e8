#pragma once

// The encryption of a sign-in pipe connection after its handshake. Each message travels as one
// frame: a 12-byte random nonce, the AES-GCM ciphertext and the 16-byte tag, keyed with the
// handshake's session key, with no associated data. Frames are independent: no sequence number,
// no state from one frame to the next.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/crypto/secret_bytes.h"
#include "lib/ipc/channel.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

class EncryptedChannel;

// Fails when `key` is not 16, 24 or 32 bytes long (the pipe's session key has 32).
Result<std::unique_ptr<EncryptedChannel>> NewEncryptedChannel(std::span<const std::uint8_t> key);

class EncryptedChannel final : public IPipe {
 public:
  // The message of `frame`. Refused: a frame shorter than the nonce, and one that does not
  // authenticate under the key.
  Result<Message> Read(std::span<const std::uint8_t> frame) override;
  // A frame of `message` under a fresh nonce.
  Result<std::vector<std::uint8_t>> Write(std::span<const std::uint8_t> message) override;

 private:
  friend Result<std::unique_ptr<EncryptedChannel>> NewEncryptedChannel(
      std::span<const std::uint8_t> key);
  explicit EncryptedChannel(crypto::SecretBytes key) : block_(std::move(key)) {}

  const crypto::SecretBytes block_;  // the key; wiped when the channel is freed
};

}  // namespace corvqxia::ipc
