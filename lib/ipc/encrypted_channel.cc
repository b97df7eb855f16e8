#include "lib/ipc/encrypted_channel.h"

#include <utility>

#include "lib/crypto/encryption.h"

namespace corvqxia::ipc {

Result<std::unique_ptr<EncryptedChannel>> NewEncryptedChannel(std::span<const std::uint8_t> key) {
  RETURN_IF_ERROR(crypto::CheckKeySize(key.size()));
  return std::unique_ptr<EncryptedChannel>(
      new EncryptedChannel(crypto::SecretBytes(key.begin(), key.end())));
}

Result<Message> EncryptedChannel::Read(std::span<const std::uint8_t> frame) {
  return crypto::Decrypt(frame, block_);
}

Result<std::vector<std::uint8_t>> EncryptedChannel::Write(std::span<const std::uint8_t> message) {
  return crypto::Encrypt(message, block_);
}

}  // namespace corvqxia::ipc
