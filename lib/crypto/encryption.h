#pragma once

// The encrypted data format of every secret the agent keeps or receives: a 12-byte random nonce,
// the AES-GCM ciphertext (as long as the plain data) and the 16-byte tag, with no associated data.
// The key's length chooses AES-128, AES-192 or AES-256.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Whether `key_size` chooses an AES variant: "failed to new cipher (invalid key size N)" if not.
Error CheckKeySize(std::size_t key_size);

// nonce ‖ ciphertext ‖ tag. Failures: "failed to new cipher (...)" for a key that is not 16, 24 or
// 32 bytes long, "failed to new GCM (...)", or the random source's failure.
Result<std::vector<std::uint8_t>> Encrypt(std::span<const std::uint8_t> plain,
                                          std::span<const std::uint8_t> key);

// The plain data of `data`. Failures: those of Encrypt for the key, and "failed to decrypt (...)"
// for data that is too short or does not authenticate under `key`.
Result<SecretBytes> Decrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);

}  // namespace corvqxia::crypto
